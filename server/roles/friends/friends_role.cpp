#include "friends_role.h"

#include <algorithm>

#include "protocol/friends.h"
#include "protocol/limits.h"

namespace kiv::server {

namespace fw = friend_wire;

namespace {

bool IsUserGroup(std::uint32_t id) { return id >= fw::kFirstUserGroup && id <= 255; }

// The whole message, code included, for the typed readers. The router drops a message shorter than
// its code's layout before a handler runs, so a reader refuses only what is not the handler's.
std::span<const std::uint8_t> Message(const TRequest& r) { return r.body.bytes(0, r.body.size()); }

// The target and sender of a friend message the server hands on (0x10003, 0x10005, 0x10006).
struct TForwarded {
  std::uint32_t target = 0, sender = 0;
};
std::optional<TForwarded> ReadForwarded(std::span<const std::uint8_t> message, std::uint32_t code) {
  switch (code) {
    case fw::kUserState:
      if (auto m = proto::ReadUserState(message)) return TForwarded{m->target, m->user_code};
      break;
    case fw::kConnect:
      if (auto m = fw::ReadConnect(message)) return TForwarded{m->target, m->sender};
      break;
    case fw::kInvite:
      if (auto m = fw::ReadInvite(message)) return TForwarded{m->target, m->sender};
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

TFriendsRole::TFriendsRole(TServerContext& ctx, TEndpoint& endpoint, IFriendStore& friends,
                           TFriendQueueQuota quota)
    : ctx_(ctx), endpoint_(endpoint), friends_(friends), quota_(quota) {
  friends_.ClearNode(ctx_.config.node);
  friends_.Listen(ctx_.config.node, [this](std::uint32_t user, const Bytes& message) {
    if (std::optional<TSession> s = ctx_.sessions.ByUser(user)) endpoint_.Send(s->handle, message);
  });
}

TFriendsRole::~TFriendsRole() { friends_.Listen(ctx_.config.node, nullptr); }

void TFriendsRole::Attach(TRoleHost& host) {
  TMessageRouter& router = host.Router();
  host_ = &host;
  host.OnSession(TRoleHost::TSessionEvent::kStarted, [this](const TSession& s) { SessionStarted(s); });
  host.OnSession(TRoleHost::TSessionEvent::kEnded, [this](const TSession& s) { SessionEnded(s); });
  host.OnSession(TRoleHost::TSessionEvent::kChanged, [this](const TSession& s) { SessionChanged(s); });
  // The two that read the most run on the work pool, one at a time per connection.
  auto one_at_a_time = [this](bool (TFriendsRole::*handler)(const TRequest&, TSlot&)) {
    return [this, handler](const TRequest& r) {
      TSlot slot(*this, r.handle);
      return !slot.taken() || (this->*handler)(r, slot);
    };
  };
  router.On(fw::kListRequest, fw::list_request::kSize, one_at_a_time(&TFriendsRole::OnListRequest), true);
  router.On(fw::kGroupOperation, fw::group_op::kSize,
            [this](const TRequest& r) { return OnGroupOperation(r); });
  router.On(fw::kSearch, fw::search::kSize, one_at_a_time(&TFriendsRole::OnSearch), true);
  router.On(fw::kAddFriend, fw::add::kSize, [this](const TRequest& r) { return OnAddFriend(r); });
  // The home role takes the own state (target 0); a state to a friend comes here.
  router.On(fw::kUserState, fw::state::kSize,
            [this](const TRequest& r) { return OnForward(r, fw::state::kSender); });
  router.On(fw::kConnect, fw::connect::kSize,
            [this](const TRequest& r) { return OnForward(r, fw::connect::kSender); });
  router.On(fw::kInvite, fw::invite::kSize,
            [this](const TRequest& r) { return OnForward(r, fw::invite::kSender); });
  router.On(fw::kProfileRequest, fw::profile_request::kSize,
            [this](const TRequest& r) { return OnProfileRequest(r); });
  router.OnDisconnect([this](TEndpoint&, std::uint16_t handle) {
    std::lock_guard lock(mutex_);
    cursors_.erase(handle);
  });
}

TFriendsRole::TSlot::TSlot(TFriendsRole& role, std::uint16_t handle) : role_(role), handle_(handle) {
  std::lock_guard lock(role_.mutex_);
  const std::uint64_t token = ++role_.next_token_;
  if (role_.running_.emplace(handle, token).second) token_ = token;
}

void TFriendsRole::TSlot::Release() {
  if (!token_) return;
  std::lock_guard lock(role_.mutex_);
  auto it = role_.running_.find(handle_);
  if (it != role_.running_.end() && it->second == token_) role_.running_.erase(it);
  token_ = 0;
}

std::optional<TSession> TFriendsRole::Authority(const TRequest& r, std::uint32_t claimed) {
  std::optional<TSession> s = r.Session();
  if (!s) return std::nullopt;
  if (s->guest) return std::nullopt;  // guests keep no friends
  if (s->user != claimed) {
    ctx_.log.Event("refused a friend message for another user code by", s->user, s->peer);
    return std::nullopt;
  }
  return s;
}

TPresenceRow TFriendsRole::RowOf(const TSession& session) const {
  TPresenceRow row;
  row.code = session.user;
  row.node = ctx_.config.node;
  row.peer = session.peer;
  row.server = ctx_.HomeAnnounced();
  row.state = session.state;
  row.camera = session.camera;
  row.user_type = session.user_type;
  return row;
}

std::optional<TSession> TFriendsRole::FriendAuthority(const TRequest& r, std::uint32_t sender) {
  if (ctx_.sessions.At(r.endpoint, r.handle)) return Authority(r, sender);
  std::optional<TPresenceRow> row = friends_.Presence(sender);
  WireAddress source = endpoint_.Peer(r.handle);
  if (!row || row->node == ctx_.config.node || source.ip.empty() || !(row->peer == source))
    return std::nullopt;
  endpoint_.Adopt(r.handle);  // a client of another node relays through us
  TSession elsewhere;
  elsewhere.user = sender;
  elsewhere.peer = row->peer;
  elsewhere.state = row->state;
  elsewhere.user_type = row->user_type;
  return elsewhere;
}

std::optional<TPresenceRow> TFriendsRole::Where(std::uint32_t user) {
  if (std::optional<TSession> s = ctx_.sessions.ByUser(user)) return RowOf(*s);
  std::optional<TPresenceRow> row = friends_.Presence(user);
  if (row && row->node == ctx_.config.node) return std::nullopt;  // left over: no session here
  return row;
}

std::optional<TPresenceRow> TFriendsRole::VisibleTo(std::uint32_t user, std::uint32_t viewer) {
  std::optional<TPresenceRow> row = Where(user);
  if (!row || friends_.GroupOf(user, viewer) == fw::kBlockGroup) return std::nullopt;
  return row;
}

bool TFriendsRole::Deliver(std::uint32_t user, const Bytes& message,
                           std::optional<std::uint32_t> queue_from) {
  if (std::optional<TSession> s = ctx_.sessions.ByUser(user)) {
    endpoint_.Send(s->handle, message);
  } else if (std::optional<TPresenceRow> row = Where(user)) {
    friends_.SendToNode(row->node, user, message);
  } else if (queue_from && !friends_.Queue(user, *queue_from, message, quota_)) {
    ctx_.log.Line("friend queue full, message from " + std::to_string(*queue_from) + " to " +
                  std::to_string(user) + " not kept");
    return false;
  }
  return true;
}

void TFriendsRole::SendToSession(const TSession& session, std::span<const std::uint8_t> message) {
  std::optional<TSession> now = ctx_.sessions.At(endpoint_, session.handle);
  if (now && now->user == session.user && now->peer == session.peer) endpoint_.Send(session.handle, message);
}

std::optional<TPresenceRow> TFriendsRole::Reachable(const TFriendEntry& entry) {
  // As Where: a session here is the freshest word; this node's rows are only as good as its sessions.
  if (std::optional<TSession> s = ctx_.sessions.ByUser(entry.code)) return RowOf(*s);
  if (!entry.presence || entry.presence->node == ctx_.config.node) return std::nullopt;
  return entry.presence;
}

void TFriendsRole::SessionStarted(const TSession& session) {
  if (session.guest) return;
  friends_.SetPresent(RowOf(session));
  std::vector<TPresenceRow> online;
  for (const TFriendEntry& f : friends_.FriendList(session.user, kMaxFriends)) {
    if (f.group == fw::kBlockGroup || f.blocks_owner) continue;
    if (std::optional<TPresenceRow> row = Reachable(f)) online.push_back(std::move(*row));
  }
  fw::TOnline list{session.user, {}};
  list.friends.reserve(online.size());
  for (const TPresenceRow& row : online)
    list.friends.push_back({row.code, row.peer, row.state, row.camera, row.user_type, row.server});
  endpoint_.Send(session.handle, fw::BuildOnline(list));
  // A page at a time, so a full queue is never all in memory; the quota bounds the pages.
  for (std::size_t pages = 0; pages <= quota_.per_target / kQueuePage + 1; ++pages) {
    std::vector<Bytes> page = friends_.TakeQueued(session.user, kQueuePage);
    for (const Bytes& queued : page) endpoint_.Send(session.handle, queued);
    if (page.size() < kQueuePage) break;
  }
}

void TFriendsRole::SessionEnded(const TSession& session) {
  {
    std::lock_guard lock(mutex_);
    cursors_.erase(session.handle);
  }
  if (session.guest) return;
  friends_.SetAbsent(session.user, ctx_.config.node);
  for (const TFriendEntry& f : friends_.FriendList(session.user, kMaxFriends)) {
    std::optional<TPresenceRow> row = Reachable(f);
    if (!row) continue;
    Bytes offline = proto::BuildUserState({f.code, fw::kOffline, session.user_type, 0, session.user});
    if (std::optional<TSession> s = ctx_.sessions.ByUser(f.code))
      endpoint_.Send(s->handle, offline);
    else if (row->node != ctx_.config.node)
      friends_.SendToNode(row->node, f.code, std::move(offline));
  }
}

void TFriendsRole::SessionChanged(const TSession& session) {
  if (!session.guest && ctx_.sessions.ByUser(session.user)) friends_.SetPresent(RowOf(session));
}

bool TFriendsRole::OnListRequest(const TRequest& r, TSlot& slot) {
  std::optional<fw::TListRequest> request = fw::ReadListRequest(Message(r));
  if (!request) return false;
  std::optional<TSession> s = Authority(r, request->own_code);
  if (!s) return true;

  // Groups above 3, then every friendship, in that order.
  std::vector<TFriendGroupRow> groups = friends_.Groups(s->user);
  groups.resize(std::min<std::size_t>(groups.size(), fw::kMaxUserGroups));
  fw::TGroups group_list{s->user, {}};
  for (const TFriendGroupRow& g : groups) group_list.groups.push_back({g.id, g.name});
  SendToSession(*s, fw::BuildGroups(group_list));

  std::vector<TFriendEntry> rows = friends_.FriendList(s->user, kMaxFriends);
  fw::TFriendList list{s->user, {}};
  list.friends.reserve(rows.size());
  for (const TFriendEntry& f : rows) {
    // A friend in the own block list sees nothing of the user, and is shown offline as well.
    std::optional<TPresenceRow> online =
        f.group == fw::kBlockGroup || f.blocks_owner ? std::nullopt : Reachable(f);
    fw::TListEntry& e = list.friends.emplace_back();
    e.user = f.code;
    e.group = static_cast<std::uint8_t>(f.group);
    if (f.account) {
      e.nickname = f.nickname;
      e.face = f.face;
      e.user_type = f.user_type;
    }
    if (online) {
      e.state = online->state;
      e.own = online->peer;
      e.camera = online->camera;
      e.server = online->server;
    }
  }
  slot.Release();
  SendToSession(*s, fw::BuildFriendList(list));
  host_->Signal(kListSent, *s);
  return true;
}

bool TFriendsRole::OnGroupOperation(const TRequest& r) {
  namespace op = fw::group_op;
  std::optional<fw::TGroupOperation> m = fw::ReadGroupOperation(Message(r));
  if (!m) return false;
  std::optional<TSession> s = Authority(r, m->own_code);
  if (!s) return true;
  const std::uint8_t operation = m->operation;
  const std::uint32_t id = m->group;
  const std::uint32_t friend_code = m->friend_code;
  std::string name;
  auto refuse = [&](const char* why) {
    ctx_.log.Event(std::string("refused a group operation (") + why + ") by", s->user, s->peer);
    return true;
  };
  std::vector<TFriendGroupRow> groups = friends_.Groups(s->user);
  auto exists = [&](std::uint32_t g) {
    return std::any_of(groups.begin(), groups.end(), [&](const TFriendGroupRow& row) { return row.id == g; });
  };
  switch (operation) {
    case op::kSave: {
      const std::uint8_t length = m->name_length;
      name = m->name;
      if (!IsUserGroup(id)) return refuse("group id");
      if (length == 0 || length > fw::kGroupNameLen || name.empty()) return refuse("group name");
      if (!exists(id) && groups.size() >= fw::kMaxUserGroups) return refuse("too many groups");
      if (!friends_.SaveGroup(s->user, id, name)) return refuse("store");
      break;
    }
    case op::kDelete:
      if (!IsUserGroup(id) || !exists(id)) return refuse("group id");
      if (!friends_.DeleteGroup(s->user, id)) return refuse("group not empty");
      break;
    case op::kMove:
      if (id != fw::kDefaultGroup && id != fw::kBlockGroup && !(IsUserGroup(id) && exists(id)))
        return refuse("group id");
      if (!friends_.GroupOf(s->user, friend_code)) return refuse("not a friend");
      if (!friends_.MoveFriend(s->user, friend_code, id)) return refuse("store");
      break;
    default:
      return refuse("operation");
  }
  endpoint_.Send(r.handle,
                 fw::BuildGroupResult({s->user, operation, id, name, operation == op::kMove ? friend_code : 0}));
  return true;
}

bool TFriendsRole::OnSearch(const TRequest& r, TSlot& slot) {
  namespace q = fw::search;
  std::optional<fw::TSearch> m = fw::ReadSearch(Message(r));
  if (!m) return false;
  std::optional<TSession> s = Authority(r, m->own_code);
  if (!s) return true;
  TUserQuery query;
  query.code = m->user;
  query.nickname = m->nickname;
  query.city = m->city;
  query.sex = m->sex <= 2 ? m->sex : 0;
  query.camera_only = m->camera_only == 1;
  query.online_only = m->online_only == 1;

  // The same criteria again continue after the last hit; other criteria start over. Each text goes
  // in behind its length, so two different pairs never give the same key.
  Bytes criteria;
  for (int shift = 0; shift < 32; shift += 8) criteria.push_back(static_cast<std::uint8_t>(query.code >> shift));
  for (const std::string* text : {&query.nickname, &query.city}) {
    criteria.push_back(static_cast<std::uint8_t>(text->size()));
    criteria.push_back(static_cast<std::uint8_t>(text->size() >> 8));
    criteria.insert(criteria.end(), text->begin(), text->end());
  }
  criteria.push_back(query.camera_only);
  criteria.push_back(query.online_only);
  criteria.push_back(query.sex);
  std::uint32_t after = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = cursors_.find(r.handle);
    if (it != cursors_.end() && it->second.criteria == criteria) after = it->second.after;
  }

  // A few windows of accounts at most, so a rare match does not walk the whole table.
  std::vector<TSearchHit> hits;
  TSearchPage page;
  page.next = after;
  for (std::size_t windows = 0; windows < kSearchWindows && hits.size() < q::kPageSize && !page.done;
       ++windows) {
    page = friends_.Search(query, page.next, q::kPageSize - hits.size(), kSearchWindow);
    for (TSearchHit& h : page.hits) hits.push_back(std::move(h));
  }
  const std::uint64_t online_users = friends_.OnlineCount();
  {
    std::lock_guard lock(mutex_);
    std::optional<TSession> now = ctx_.sessions.At(r.endpoint, r.handle);
    if ((hits.empty() && page.done) || !now || now->user != s->user)
      cursors_.erase(r.handle);  // exhausted: the next search starts over
    else
      cursors_[r.handle] = {criteria, page.next};
  }

  fw::TSearchResult result;
  result.target = s->user;
  result.online_users = static_cast<std::uint32_t>(std::min<std::uint64_t>(online_users, 0xFFFFFFFF));
  result.hits.reserve(hits.size());
  for (const TSearchHit& a : hits) {
    fw::TSearchEntry& e = result.hits.emplace_back();
    e.user = a.code;
    e.nickname = a.nickname;
    e.sex = a.sex;
    e.age = a.age;
    e.face = a.face;
    e.province = a.province;
    e.city = a.city;
    e.verify_mode = a.verify_mode;
    if (a.presence) {
      e.online = 1;
      e.camera = a.presence->camera;
      e.server = a.presence->server;
    }
  }
  slot.Release();
  SendToSession(*s, fw::BuildSearchResult(result));
  return true;
}

Bytes TFriendsRole::AddFriendAnswer(std::uint32_t to, std::uint8_t kind, std::uint32_t about) {
  fw::TAddFriend m;
  m.kind = kind;
  m.target = to;
  m.sender = about;
  m.server = ctx_.HomeAnnounced();
  if (std::optional<TAccount> account = ctx_.store.Find(about)) m.nickname = account->nickname;
  return fw::BuildAddFriend(m);
}

bool TFriendsRole::OnAddFriend(const TRequest& r) {
  namespace a = fw::add;
  if (!relay_limits::WithinRelayLimit(Message(r))) return true;
  std::optional<fw::TAddFriend> m = fw::ReadAddFriend(Message(r));
  if (!m) return false;
  std::optional<TSession> s = FriendAuthority(r, m->sender);
  if (!s) return true;
  const std::uint8_t kind = m->kind;
  const std::uint32_t target = m->target;
  if (target == s->user) return true;
  std::optional<TAccount> other = ctx_.store.Find(target);
  if (!other) return true;
  // The message as the target receives it: the bytes as they came (the request's text untouched),
  // with the sender fields from the session and the store, not from the body.
  std::optional<TAccount> own = ctx_.store.Find(s->user);
  if (!own) return true;
  Bytes message(Message(r).begin(), Message(r).end());
  std::optional<TPresenceRow> sender_at = Where(s->user);
  RecordWriter(message)
      .address(a::kServer, sender_at ? sender_at->server : ctx_.HomeAnnounced())
      .text(a::kNickname, 40, own->nickname);
  bool friends_already = friends_.GroupOf(s->user, target).has_value();

  switch (kind) {
    case a::kRequest:
      if (friends_.GroupOf(target, s->user) == fw::kBlockGroup) return true;
      if (friends_already) {
        Deliver(s->user, AddFriendAnswer(s->user, a::kAlreadyFriends, target), std::nullopt);
        return true;
      }
      if (other->verify_mode != 1) return true;
      // One pending request per pair: asking again before an answer sends nothing. A request the
      // queue had no room for is not pending, so it may be asked again later.
      if (friends_.AddRequest(s->user, target) && !Deliver(target, message, s->user))
        friends_.ClearRequest(s->user, target);
      return true;
    case a::kAdded:
      if (friends_already) {
        Deliver(s->user, AddFriendAnswer(s->user, a::kAlreadyFriends, target), std::nullopt);
        return true;
      }
      if (other->verify_mode != 0 && !friends_.HasRequest(target, s->user)) {
        ctx_.log.Event("refused an unrequested friendship by", s->user, s->peer);
        return true;
      }
      if (friends_.FriendCount(s->user) >= kMaxFriends || friends_.FriendCount(target) >= kMaxFriends) {
        ctx_.log.Event("refused a friendship beyond the friend limit by", s->user, s->peer);
        return true;
      }
      friends_.MakeFriends(s->user, target);
      Deliver(target, message, s->user);
      // The sender's client adds the friend only on the server's word.
      Deliver(s->user, AddFriendAnswer(s->user, a::kAdded, target), std::nullopt);
      return true;
    case a::kRefused:
      if (!friends_.HasRequest(target, s->user)) return true;
      friends_.ClearRequest(target, s->user);
      Deliver(target, message, s->user);
      return true;
    case a::kDelete:
      if (!friends_.Unfriend(s->user, target)) return true;
      Deliver(s->user, AddFriendAnswer(s->user, a::kDeleted, target), std::nullopt);
      // The friendship is gone both ways: the other list drops the user as well.
      Deliver(target, AddFriendAnswer(target, a::kDeleted, s->user), s->user);
      return true;
    default:
      return true;  // the answers (6, 9) come only from the server
  }
}

bool TFriendsRole::OnForward(const TRequest& r, std::size_t /*sender_offset*/) {
  const std::optional<TForwarded> m = ReadForwarded(Message(r), r.code);
  if (!m || m->target == 0) return false;  // the own state (target 0) is the home role's
  const std::uint32_t target = m->target;
  // Only what the friend's client takes: these messages have one size.
  if (!relay_limits::WithinRelayLimit(Message(r))) return true;
  std::optional<TSession> s = FriendAuthority(r, m->sender);
  if (!s) return true;
  // Only between friends, and never to someone who blocks the sender.
  std::optional<std::uint32_t> group = friends_.GroupOf(target, s->user);
  if (!group || *group == fw::kBlockGroup) return true;
  // Handed on as it came, but for where the sender is and its user type, which the server knows.
  Bytes message(Message(r).begin(), Message(r).end());
  RecordWriter w(message);
  std::optional<TPresenceRow> sender_at = Where(s->user);
  WireAddress server = sender_at ? sender_at->server : ctx_.HomeAnnounced();
  if (r.code == fw::kUserState) {
    // The user type is the account's, whatever the sender claims.
    std::optional<TAccount> own = ctx_.store.Find(s->user);
    if (!own) return true;
    w.u8(fw::state::kUserType, own->user_type);
    w.address(fw::state::kOwnAddress, s->peer).address(fw::state::kServer, server);
  } else if (r.code == fw::kConnect) {
    w.address(fw::connect::kOwnAddress, s->peer).address(fw::connect::kServer, server);
  }
  Deliver(target, message, std::nullopt);
  return true;
}

bool TFriendsRole::OnProfileRequest(const TRequest& r) {
  namespace pr = fw::profile_request;
  std::optional<proto::TProfileRequest> request = proto::ReadProfileRequest(Message(r));
  if (!request) return false;
  const std::uint8_t purpose = request->purpose;
  if (purpose != pr::kShow && purpose != pr::kFriendAdded) return true;
  std::optional<TSession> s = Authority(r, request->requester);
  if (!s) return true;
  const std::uint32_t subject = request->subject;
  std::optional<TAccount> a = ctx_.store.Find(subject);
  if (!a) return true;
  proto::TProfile m;
  m.requester = s->user;
  m.subject = subject;
  m.purpose = purpose;
  m.nickname = a->nickname;
  m.sex = a->sex;
  m.age = a->age;
  m.face = a->face;
  m.email = a->email;
  m.phone = a->phone;
  m.occupation = a->occupation;
  m.address = a->address;
  m.province = a->province;
  m.city = a->city;
  m.level_points = a->level_points;
  std::string intro;
  for (char c : a->introduction) {
    if (c == '\r') continue;
    if (c == '\n')
      intro += "#13#10";
    else
      intro += c;
  }
  m.introduction = std::move(intro);
  // Where the user can be reached only while it is visible to the requester.
  if (std::optional<TPresenceRow> online = VisibleTo(subject, s->user);
      online && online->state == fw::kOnlineState) {
    m.own = online->peer;
    m.state = online->state;
    m.camera = online->camera;
    m.server = online->server;
  }
  endpoint_.Send(r.handle, proto::BuildProfile(m));
  return true;
}

}  // namespace kiv::server
