#include "home_role.h"

#include <algorithm>

#include "base/text_checks.h"
#include "login_replies.h"
#include "protocol/home.h"

namespace kiv::server {

namespace {
namespace lg = proto::login;
namespace lr = proto::login_reply;

std::uint32_t ClampU32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFll));
}

// The whole message, code included, for the typed readers. The router drops a message shorter than
// its code's layout before a handler runs, so a reader refuses only what is not the handler's.
std::span<const std::uint8_t> Message(const TRequest& r) { return r.body.bytes(0, r.body.size()); }
}  // namespace

THomeRole::THomeRole(TServerContext& ctx, TEndpoint& endpoint) : ctx_(ctx), endpoint_(endpoint) {
  ctx_.home_endpoint = &endpoint_;
}

void THomeRole::Attach(TRoleHost& host) {
  TMessageRouter& router = host.Router();
  host_ = &host;
  topic_ = &host.Topic(home_event::kTopic, [this](const TNodeEvent& e) { OnNodeEvent(e); });
  // Sign-in, profile change and transfer hash passwords: they run on the work pool.
  router.On(
      proto::kLoginRequest, lg::kSize, [this](const TRequest& r) { return OnLogin(r); }, true);
  router.On(proto::kUserState, proto::user_state::kSize,
            [this](const TRequest& r) { return OnUserState(r); });
  router.On(proto::kProfileRequest, proto::profile_request::kSize,
            [this](const TRequest& r) { return OnProfileRequest(r); });
  router.On(
      proto::kProfileChange, proto::profile_change::kSize,
      [this](const TRequest& r) { return OnProfileChange(r); }, true);
  router.On(
      proto::kTransfer, proto::transfer::kSize, [this](const TRequest& r) { return OnTransfer(r); }, true);
  router.OnDisconnect([this](TEndpoint&, std::uint16_t handle) { OnDisconnect(handle); });
}

std::optional<TSession> THomeRole::Authority(const TRequest& r, std::uint32_t claimed) {
  std::optional<TSession> s = r.Session();
  if (!s) return std::nullopt;
  if (s->user != claimed) {
    ctx_.log.Event("refused a request for another user code by", s->user, s->peer);
    return std::nullopt;
  }
  return s;
}

bool THomeRole::OnLogin(const TRequest& r) {
  std::optional<proto::TLoginRequest> m = proto::ReadLoginRequest(Message(r));
  if (!m) return false;
  const std::uint8_t state = m->state;
  const std::uint32_t user = m->user_code;
  WireAddress peer = endpoint_.Peer(r.handle);
  auto refuse = [&](std::uint8_t result) {
    endpoint_.Send(r.handle, LoginReply(ctx_, user, result));
    return true;
  };
  if (state != lg::kStateOnline && state != lg::kStateInvisible && state != lg::kStateGuest) return false;
  if (peer.ip.empty()) return true;  // the connection is gone already
  if (ctx_.config.maintenance) return refuse(lr::kMaintenance);

  bool known_here = ctx_.sessions.ByUser(user).has_value();
  if (!known_here && ctx_.sessions.Count() >= ctx_.config.max_users) {
    if (ctx_.config.home_overflow.ip.empty()) return refuse(lr::kTooManyUsers);
    proto::TLoginReply reply = LoginReplyFields(ctx_, user, lr::kMoveHome);
    reply.home = ctx_.config.home_overflow;
    endpoint_.Send(r.handle, proto::BuildLoginReply(reply));
    ctx_.log.Event("moved to another home node", user, peer);
    return true;
  }

  TSession session;
  session.endpoint = &endpoint_;
  session.handle = r.handle;
  session.user = user;
  session.state = state == lg::kStateInvisible ? lg::kStateInvisible : lg::kStateOnline;
  session.camera = m->camera;
  session.peer = peer;
  TAccount account;
  if (!ctx_.credentials.Allow(peer.ip, ctx_.NowSeconds())) return refuse(lr::kMaintenance);
  TLookup lookup = ctx_.store.Lookup(user);
  if (lookup.status == TLookup::kFailed) {
    // The database is away: "busy", so that the client tries again rather than doubting the password.
    ctx_.log.Event("sign-in answered busy (the store failed) for", user, peer);
    return refuse(lr::kMaintenance);
  }
  if (std::optional<TAccount> found =
          lookup.status == TLookup::kFound ? std::optional<TAccount>(std::move(lookup.account)) : std::nullopt) {
    if (!ctx_.credentials.Check(*found, m->password_digest, peer.ip, ctx_.NowSeconds()) ||
        (found->bind && found->bind_machine != m->machine_a)) {
      ctx_.log.Event("sign-in refused", user, peer);
      return refuse(lr::kWrongCredentials);
    }
    account = *found;
  } else if (ctx_.store.ClaimGuest(user, m->machine_b, ctx_.NowSeconds())) {
    session.guest = true;
    account.code = user;
    account.user_type = proto::kUserTypeGuest;
    account.nickname = "游客" + std::to_string(user);
  } else {
    ctx_.log.Event("sign-in refused", user, peer);
    return refuse(lr::kWrongCredentials);
  }
  session.user_type = account.user_type;

  // The check ran on the work pool, and the connection may end at any moment. The transport
  // forgets the peer before it runs the disconnect hook, and the hook waits for this lock: so a
  // connection still there under the lock has its hook still to come, after the whole set-up
  // (presence, mailboxes), and one already gone gets no session at all.
  std::lock_guard setup(setup_mutex_);
  if (endpoint_.Peer(r.handle) != peer) return true;
  endpoint_.Adopt(r.handle);  // a signed-in client: the connection stays
  for (const TSession& old : ctx_.sessions.Add(session)) {
    if (old.user == user) SendKick(old, proto::kick::kSignedInElsewhere);
    Ended(old);
  }
  ctx_.store.SetPresence(user, ctx_.config.node, true);
  topic_->Publish(home_event::kSignedIn, user);

  proto::TLoginReply reply = LoginReplyFields(ctx_, user, lr::kSignedIn);
  reply.nickname = account.nickname;
  reply.money = ClampU32(account.money);
  reply.face = account.face;
  reply.own = peer;
  reply.level_points = account.level_points;
  reply.user_type = account.user_type;
  reply.sex = account.sex;
  endpoint_.Send(r.handle, proto::BuildLoginReply(reply));
  endpoint_.Send(r.handle, ctx_.config.parameters);
  ctx_.log.Event(session.guest ? "guest signed in" : "signed in", user, peer);
  host_->Announce(TRoleHost::TSessionEvent::kStarted, session);
  return true;
}

void THomeRole::SendKick(const TSession& session, std::uint8_t kind) {
  endpoint_.Send(session.handle, proto::BuildForcedSignOut({kind, session.user}));
  ctx_.log.Event(kind == proto::kick::kSignedInElsewhere ? "signed out (signed in elsewhere)" : "kicked",
                 session.user, session.peer);
}

void THomeRole::OnDisconnect(std::uint16_t handle) {
  std::lock_guard setup(setup_mutex_);  // a sign-in of this connection finishes its set-up first
  if (std::optional<TSession> s = ctx_.sessions.Remove(endpoint_, handle)) {
    ctx_.store.SetPresence(s->user, ctx_.config.node, false);
    ctx_.log.Event("signed out", s->user, s->peer);
    Ended(*s);
  }
}

bool THomeRole::OnUserState(const TRequest& r) {
  std::optional<proto::TUserState> m = proto::ReadUserState(Message(r));
  if (!m || m->target != 0) return false;  // to a friend: not the home role's
  std::optional<TSession> s = Authority(r, m->user_code);
  if (!s) return true;
  const std::uint8_t state = m->state;
  if (state > lg::kStateInvisible) return true;
  const std::uint8_t camera = m->camera;
  if (!ctx_.sessions.SetState(r.endpoint, r.handle, state, camera)) return true;
  // Only a change is passed on: the same state again costs nothing.
  if (s->state != state || s->camera != camera)
    if (std::optional<TSession> now = ctx_.sessions.At(r.endpoint, r.handle))
      host_->Announce(TRoleHost::TSessionEvent::kChanged, *now);
  return true;
}

Bytes THomeRole::Profile(const TSession& s, const TAccount& a) const {
  proto::TProfile m;
  m.requester = s.user;
  m.subject = s.user;
  m.purpose = proto::profile_request::kPurposeOwn;
  m.nickname = a.nickname;
  m.sex = a.sex;
  m.age = a.age;
  m.face = a.face;
  m.email = a.email;
  m.phone = a.phone;
  m.occupation = a.occupation;
  m.address = a.address;
  m.province = a.province;
  m.city = a.city;
  m.own = s.peer;
  m.state = s.state;
  m.camera = s.camera;
  m.level_points = a.level_points;
  m.experience = a.experience;
  m.next_experience = a.next_experience;
  m.introduction = a.introduction;
  m.verify_mode = a.verify_mode;
  m.server = ctx_.HomeAnnounced();
  m.user_type = a.user_type;
  m.extra = a.extra;
  m.bind = a.bind ? 1 : 0;
  m.money = ClampU32(a.money);
  return proto::BuildProfile(m);
}

bool THomeRole::OnProfileRequest(const TRequest& r) {
  std::optional<proto::TProfileRequest> m = proto::ReadProfileRequest(Message(r));
  // Other purposes and other subjects belong to the friends role.
  if (!m || m->purpose != proto::profile_request::kPurposeOwn || m->subject != m->requester) return false;
  std::optional<TSession> s = Authority(r, m->requester);
  if (!s) return true;
  TAccount account;
  if (std::optional<TAccount> found = ctx_.store.Find(s->user)) {
    account = *found;
  } else if (s->guest) {
    account.code = s->user;
    account.user_type = proto::kUserTypeGuest;
    account.nickname = "游客" + std::to_string(s->user);
  } else {
    return true;
  }
  endpoint_.Send(r.handle, Profile(*s, account));
  return true;
}

bool THomeRole::OnProfileChange(const TRequest& r) {
  namespace res = proto::profile_change_reply;
  std::optional<proto::TProfileChange> m = proto::ReadProfileChange(Message(r));
  if (!m) return false;
  std::optional<TSession> s = Authority(r, m->user_code);
  if (!s) return true;
  auto reply = [&](std::uint8_t result) {
    endpoint_.Send(r.handle, proto::BuildProfileChangeReply(result));
    return true;
  };
  std::optional<TAccount> account = ctx_.store.Find(s->user);
  if (!account) return reply(res::kDataError);  // guests have no profile to change; or the store failed
  // Passwords go through the same limit on wrong guesses as sign-in.
  auto verify = [&](const std::string& hash, const std::string& digest) {
    return ctx_.credentials.Verify(s->user, hash, digest, s->peer.ip, ctx_.NowSeconds());
  };
  if (!verify(account->password_hash, m->password_digest)) return reply(res::kWrongPassword);
  if (m->nickname.empty() || !CheckInputString(m->nickname)) return reply(res::kBadNickname);

  TProfileUpdate u;
  u.nickname = m->nickname;
  u.sex = m->sex;
  u.age = m->age;
  u.face = m->face;
  u.email = m->email;
  u.phone = m->phone;
  u.occupation = m->occupation;
  u.address = m->address;
  u.province = m->province;
  u.city = m->city;
  u.introduction = m->introduction;
  u.verify_mode = std::min<std::uint8_t>(m->verify_mode, 2);
  u.bind = m->bind == 1;
  u.bind_machine = u.bind ? m->machine_digest : std::string();
  if (u.bind && u.bind_machine.empty()) u.bind = false;

  if (!m->new_pay_password_digest.empty()) {
    // Changing the pay password needs the current one, when there is one.
    if (!account->pay_hash.empty() && !verify(account->pay_hash, m->pay_password_digest))
      return reply(res::kWrongPayPassword);
    u.pay_hash = ctx_.hasher.Hash(m->new_pay_password_digest);
  }
  if (!m->new_password_digest.empty()) u.password_hash = ctx_.hasher.Hash(m->new_password_digest);

  std::uint8_t result = res::kChanged;
  if (m->protection == 1) {
    if (account->protection) {
      result = res::kProtectionAlreadySet;
    } else {
      if (m->question.empty() || m->answer_digest.empty() || m->id_number.empty()) return reply(res::kDataError);
      u.protection = TProfileUpdate::Protection{m->question, ctx_.hasher.Hash(m->answer_digest),
                                                ctx_.hasher.Hash(m->id_number)};
      result = res::kProtectionApplied;
    }
  }
  if ((u.password_hash && u.password_hash->empty()) || (u.pay_hash && u.pay_hash->empty()) ||
      !ctx_.store.UpdateProfile(s->user, u))
    return reply(res::kDataError);
  return reply(result);
}

bool THomeRole::OnTransfer(const TRequest& r) {
  namespace res = proto::transfer_reply;
  std::optional<proto::TTransfer> m = proto::ReadTransfer(Message(r));
  if (!m) return false;
  std::optional<TSession> s = Authority(r, m->user_code);
  if (!s) return true;
  auto reply = [&](std::uint8_t result) {
    endpoint_.Send(r.handle, proto::BuildTransferReply(result));
    return true;
  };
  const std::uint32_t recipient = m->recipient;
  const std::int64_t amount = m->amount;
  if (recipient == s->user || amount == 0) return reply(res::kRecipientRefused);
  TLookup lookup = ctx_.store.Lookup(s->user);
  if (lookup.status == TLookup::kFailed) return reply(res::kServerError);
  std::optional<TAccount> sender =
      lookup.status == TLookup::kFound ? std::optional<TAccount>(std::move(lookup.account)) : std::nullopt;
  if (!sender) return reply(res::kInsufficient);  // a guest has no balance
  // Passwords go through the same limit on wrong guesses as sign-in.
  auto verify = [&](const std::string& hash, const std::string& digest) {
    return ctx_.credentials.Verify(s->user, hash, digest, s->peer.ip, ctx_.NowSeconds());
  };
  if (!verify(sender->password_hash, m->password_digest)) return reply(res::kServerError);
  if (!sender->pay_hash.empty() && !verify(sender->pay_hash, m->pay_password_digest))
    return reply(res::kWrongPayPassword);
  proto::TServerParameters parameters;
  parameters.Assign(ctx_.config.parameters);
  const std::uint32_t percent = parameters.u32(proto::params::kTransferFee);
  const auto fee = static_cast<std::int64_t>(TransferFee(static_cast<std::uint64_t>(amount), percent));
  TTransferResult result = ctx_.store.Transfer(s->user, recipient, amount, fee);
  switch (result.outcome) {
    case TTransferOutcome::kDone:
      reply(res::kDone);
      ctx_.log.Line("transfer " + std::to_string(amount) + " fee " + std::to_string(fee) + " from " +
                    std::to_string(s->user) + " to " + std::to_string(recipient));
      SendBalance(s->user, result.sender_balance, false);
      SendBalance(recipient, result.recipient_balance, true);
      return true;
    case TTransferOutcome::kNoRecipient:
      return reply(res::kNoRecipient);
    case TTransferOutcome::kInsufficient:
      return reply(res::kInsufficient);
    default:
      ctx_.log.Event("transfer failed in the store for", s->user, s->peer);
      return reply(res::kServerError);
  }
}

void THomeRole::SendBalance(std::uint32_t user, std::int64_t money, bool tell_other_nodes) {
  if (std::optional<TSession> s = ctx_.sessions.ByUser(user)) {
    endpoint_.Send(s->handle, proto::BuildBalance({proto::kBalanceChanged, user, ClampU32(money)}));
  } else if (tell_other_nodes) {
    topic_->Publish(home_event::kBalance, user, money);
  }
}

bool THomeRole::Kick(std::uint32_t user, std::uint8_t kind) {
  if (std::optional<TSession> s = ctx_.sessions.ByUser(user)) {
    // The session ends now; the client disconnects when it has shown the message.
    ctx_.sessions.Remove(endpoint_, s->handle);
    ctx_.store.SetPresence(user, ctx_.config.node, false);
    SendKick(*s, kind);
    Ended(*s);
    return true;
  }
  topic_->Publish(home_event::kKick, user, kind);
  return false;
}

std::size_t THomeRole::Broadcast(std::uint8_t kind, const std::string& text) {
  const Bytes message = proto::BuildBroadcast({kind, text});
  std::size_t sent = 0;
  for (const TSession& s : ctx_.sessions.All()) sent += endpoint_.Send(s.handle, message) ? 1 : 0;
  return sent;
}

bool THomeRole::LevelUp(std::uint32_t user) {
  if (!ctx_.store.AddLevel(user)) return false;
  if (std::optional<TSession> s = ctx_.sessions.ByUser(user)) {
    endpoint_.Send(s->handle, proto::BuildBalance({proto::kLevelUp, user, 0}));
  } else {
    topic_->Publish(home_event::kLevelUp, user);
  }
  return true;
}

bool THomeRole::SetBalance(std::uint32_t user, std::int64_t money) {
  if (money < 0 || !ctx_.store.SetBalance(user, money)) return false;
  SendBalance(user, money, true);
  return true;
}

void THomeRole::Reannounce() {
  // Sign-ins on other nodes while this one heard nothing: the later sign-in holds the presence row,
  // and this node's older session ends. Every session still this node's is announced again, so
  // that another node holding an older session of the same user ends it.
  for (const TSession& s : ctx_.sessions.All()) {
    std::optional<std::string> holder = ctx_.store.PresenceOf(s.user);
    if (holder && *holder != ctx_.config.node) {
      if (ctx_.sessions.Remove(endpoint_, s.handle)) {
        SendKick(s, proto::kick::kSignedInElsewhere);
        Ended(s);
      }
      continue;
    }
    ctx_.store.SetPresence(s.user, ctx_.config.node, true);
    topic_->Publish(home_event::kSignedIn, s.user);
  }
  ctx_.log.Line("node events heard again; sessions announced again");
}

void THomeRole::OnNodeEvent(const TNodeEvent& event) {
  if (event.kind == TNodeEvent::kBusRestored) return Reannounce();
  if (event.node == ctx_.config.node) return;
  std::optional<TSession> s = ctx_.sessions.ByUser(event.user);
  if (!s) return;
  switch (event.kind) {
    case home_event::kSignedIn:
      // The user signed in on another node: this session ends.
      if (ctx_.sessions.Remove(endpoint_, s->handle)) {
        SendKick(*s, proto::kick::kSignedInElsewhere);
        Ended(*s);
      }
      break;
    case home_event::kBalance:
      SendBalance(event.user, event.value, false);
      break;
    case home_event::kLevelUp: {
      endpoint_.Send(s->handle, proto::BuildBalance({proto::kLevelUp, event.user, 0}));
      break;
    }
    case home_event::kKick:
      Kick(event.user, static_cast<std::uint8_t>(event.value));
      break;
    default:
      break;  // a kind this node does not know
  }
}

}  // namespace kiv::server
