#include "room_role.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "lobby_rules.h"
#include "lobby_settings.h"
#include "lobby_text.h"
#include "protocol/room.h"
#include "room_identity.h"

namespace kiv::server {

namespace lw = lobby_wire;
namespace rw = room_wire;

namespace {

// The results of the room server's 0x50017 the room plug-in knows.
namespace enter_result {
inline constexpr std::uint8_t kEntered = 0, kFull = 2, kWrongPassword = 3, kFailed = 4, kClosed = 5,
                              kBlackListed = 6;
}  // namespace enter_result

// The settings pushed to members carry type byte 1.
constexpr std::uint8_t kSettingsPushed = 1;
// The entrance phrases a client knows, 0..39.
constexpr int kEntrancePhrases = 40;

std::int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint8_t EntrancePhrase() {
  thread_local std::minstd_rand random(std::random_device{}());
  return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, kEntrancePhrases - 1)(random));
}

rw::TEnterReply ReplyOf(const TLobbyRoom& room) {
  rw::TEnterReply m;
  m.result = enter_result::kEntered;
  m.room = room.id;
  m.name = room.name;
  m.max_speakers = room.max_speakers;
  m.description = room.description;
  m.room_kind = room.kind;
  m.warning_level = room.warning;
  m.rent_start = room.rent_start;
  m.open_days = room.open_days;
  m.owner = room.owner;
  m.open_flag = room.open_flag;
  m.parking_spaces = room.parking;
  return m;
}

Bytes Refusal(std::uint8_t result, std::uint32_t room) {
  rw::TEnterReply m;
  m.result = result;
  m.room = room;
  return rw::BuildEnterReply(m);
}

// The fields of a room its members see change (0x50023).
rw::TRoomChanged ChangedOf(const TLobbyRoom& room) {
  return {room.id, room.name, room.max_speakers, room.description, room.open_flag, room.warning};
}

bool SameForMembers(const TLobbyRoom& a, const TLobbyRoom& b) {
  return a.name == b.name && a.max_speakers == b.max_speakers && a.description == b.description &&
         a.open_flag == b.open_flag && a.warning == b.warning;
}

// The room role `user` has in `room` by the lobby's lists.
std::uint8_t LobbyRoleOf(ILobbyStore& store, const TLobbyRoom& room, std::uint32_t user) {
  if (user == room.owner) return rw::kRoleOwner;
  if (store.OnList(room.id, TRoomList::kDeputy, user)) return rw::kRoleDeputy;
  if (store.OnList(room.id, TRoomList::kManagers, user)) return rw::kRoleManager;
  return rw::kRoleMember;
}

}  // namespace

TRoomRole::TRoomRole(TServerContext& ctx, ILobbyStore& store, TRoomRegistry& rooms, TEndpoint& data)
    : ctx_(ctx), store_(store), rooms_(rooms), data_(data) {}

TRoomRole::~TRoomRole() = default;

void TRoomRole::Attach(TRoleHost& host) {
  host_ = &host;
  endpoint_ = &host.Endpoint();
  auto route = [this](const TRequest& r) {
    std::vector<Bytes> replies;
    if (!Answer(r, replies)) return false;
    for (const Bytes& reply : replies) r.endpoint.Send(r.handle, reply);
    return true;
  };
  host.Router().On(rw::kEnter, lw::enter::kSize, route, /*slow=*/true);
  host.Router().On(rw::kMemberState, rw::member_state::kSize, route);
  host.Router().OnDisconnect([this](TEndpoint&, std::uint16_t handle) { OnLost(handle); });
  topic_ = &host.Topic(kNodeTopic, [this](const TNodeEvent& e) { OnNodeEvent(e); });
}

bool TRoomRole::Answer(const TRequest& request, std::vector<Bytes>& replies) {
  switch (request.code) {
    case rw::kEnter:
      return OnEnter(request, replies);
    case rw::kMemberState:
      return OnState(request);
    default:
      return false;
  }
}

// ---- entering

bool TRoomRole::OnEnter(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TEnter> m = lw::ReadEnter(lobby_text::Message(r));
  if (!m) return false;
  const WireAddress peer = r.endpoint.Peer(r.handle);
  std::optional<TSession> who = EnteringUser(*host_, r, *m);
  if (!who) {
    if (std::optional<TSession> behind = ctx_.sessions.HomeUserBehind(r))
      ctx_.log.Event("refused a room entry without its user's credentials by", behind->user, behind->peer);
    return true;
  }
  TAdmission admission;
  std::uint8_t result = enter_result::kFailed;
  try {
    result = Admit(*who, *m, peer, admission);
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("room store: ") + e.what());
  }
  if (result != enter_result::kEntered) {
    replies.push_back(Refusal(result, m->room));
    return true;
  }
  Join(r, *who, *m, peer, admission);
  return true;
}

std::uint8_t TRoomRole::Admit(const TSession& who, const lw::TEnter& m, const WireAddress& peer,
                              TAdmission& out) {
  namespace er = enter_result;
  const std::int64_t now = std::time(nullptr);
  std::optional<TLobbyRoom> room = store_.Room(m.room);
  if (!room || room->Expired(lobby::DayCount(now)) || room->frozen) return er::kClosed;
  out.record = *room;
  out.role = LobbyRoleOf(store_, *room, who.user);
  const bool runs = out.role != rw::kRoleMember;
  if (store_.OnList(room->id, TRoomList::kBlack, who.user)) return er::kBlackListed;
  // A kick keeps out its code, address or machine; never those who run the room, nor a user type
  // that cannot be kicked out.
  if (!runs && !lobby::Permitted(who.user_type, TPermitType::UnKickOut)) {
    const bool kicked = rooms_.With([&](TRoomSet& set) {
      TRoom* held = set.Find(room->id);
      return held && held->KickedOut(who.user, who.peer.ip, m.machine_digest, SteadySeconds());
    });
    if (kicked) return er::kBlackListed;
  }
  if (room->open_flag != lw::kRoomOpen && !runs &&
      !lobby::Permitted(who.user_type, TPermitType::EnterCloseRoom))
    return er::kClosed;
  if (!room->password_hash.empty() && !runs && !lobby::Permitted(who.user_type, TPermitType::EnterLockRoom) &&
      !RoomPasswordMatches(*room, m.password, peer))
    return er::kWrongPassword;
  if (!store_.ClaimRoom(room->id, ctx_.config.node, now)) return er::kFailed;
  out.settings = store_.Settings(room->id);
  // Who the member is comes from the account, not from the request; a guest has none.
  if (std::optional<TAccount> account = ctx_.store.Find(who.user)) {
    out.nickname = account->nickname;
    out.face = account->face;
  } else {
    out.nickname = lobby_text::IsLine(m.nickname) ? lobby_text::Trimmed(m.nickname) : std::string();
    out.face = m.face;
  }
  return er::kEntered;
}

bool TRoomRole::RoomPasswordMatches(const TLobbyRoom& room, const std::string& password,
                                    const WireAddress& peer) {
  // Guesses at a room's password count like guesses at an account's, the room's number standing
  // for the account.
  const std::int64_t now = std::time(nullptr);
  if (!ctx_.credentials.Allow(peer.ip, now)) return false;
  return ctx_.credentials.Verify(room.id, room.password_hash, password, peer.ip, now);
}

void TRoomRole::Join(const TRequest& r, const TSession& who, const lw::TEnter& m, const WireAddress& peer,
                     const TAdmission& admission) {
  const std::uint32_t id = admission.record.id;
  bool entered = false, first = false;
  rooms_.With([&](TRoomSet& set) {
    // The connection may have ended while the store was asked; its handle may be someone else's.
    if (peer.ip.empty() || r.endpoint.Peer(r.handle) != peer) return;
    bool created = false;
    TRoom& room = set.Hold(admission.record, admission.settings, created);
    const std::size_t others = room.Members().size() - (room.Find(who.user) ? 1 : 0);
    if (others >= room.record.max_members && admission.role == rw::kRoleMember &&
        !lobby::Permitted(who.user_type, TPermitType::EnterFullRoom)) {
      r.endpoint.Send(r.handle, Refusal(enter_result::kFull, id));
      set.ForgetIfIdle(id, SteadySeconds());
      return;
    }
    // This connection's stay elsewhere, and the user's earlier stay here, end first.
    const std::optional<TSeat> seat = set.SeatOf(r.handle);
    if (seat)
      if (TRoom* elsewhere = set.Find(seat->room)) EndStay(set, *elsewhere, seat->user, false);
    if (const TRoomMember* old = room.Find(who.user)) {
      const std::uint16_t old_connection = old->connection;
      EndStay(set, room, who.user, false);
      if (old_connection != r.handle) endpoint_->Disconnect(old_connection);
    }
    TRoomMember member;
    member.user = who.user;
    member.nickname = admission.nickname;
    member.face = admission.face;
    member.camera = who.camera;
    member.address = who.peer;
    member.user_type = who.user_type;
    member.role = admission.role;
    member.machine = m.machine_digest;
    member.connection = r.handle;
    member.home_endpoint = who.endpoint;
    member.home_handle = who.handle;
    const std::vector<rw::TMemberState> states = set.Seat(room, member);
    r.endpoint.Adopt(r.handle);

    // The newcomer: the room, everyone in it, the settings and what everyone is doing.
    r.endpoint.Send(r.handle, rw::BuildEnterReply(ReplyOf(room.record)));
    const std::vector<TRoomMember>& members = room.Members();
    for (std::size_t at = 0; at < members.size(); at += rw::kMaxListEntries) {
      rw::TMemberList list;
      const std::size_t end = std::min(members.size(), at + rw::kMaxListEntries);
      for (std::size_t i = at; i < end; ++i) list.members.push_back(members[i].Entry());
      r.endpoint.Send(r.handle, rw::BuildMemberList(list));
    }
    r.endpoint.Send(r.handle,
                    lw::BuildRoomSetup(lobby::SettingsMessage(kSettingsPushed, 0, id, room.settings)));
    for (const rw::TMemberState& s : states) r.endpoint.Send(r.handle, rw::BuildMemberState(s));
    // Everyone else: the arrival.
    const TRoomMember& joined = members.back();
    const Bytes arrival = rw::BuildMemberEnterLeave({true, joined.Entry(), EntrancePhrase()});
    for (const TRoomMember& other : members)
      if (other.user != who.user) r.endpoint.Send(other.connection, arrival);
    if (seat && seat->room != id) set.ForgetIfIdle(seat->room, SteadySeconds());
    entered = true;
    first = created;
  });
  if (!entered) return;
  CountPeople(id);
  // Notices kept while no node held the room go to its first members.
  if (first) Push(id, TRoomNews::kNotice);
}

// ---- member states and leaving

bool TRoomRole::OnState(const TRequest& r) {
  std::optional<rw::TMemberState> m = rw::ReadMemberState(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSeat> kicked;
  std::uint32_t by = 0;
  rooms_.With([&](TRoomSet& set) {
    std::optional<TSeat> seat = set.SeatOf(r.handle);
    TRoom* room = seat && seat->room == m->room ? set.Find(seat->room) : nullptr;
    if (!room) return;
    const TStateDecision decision =
        room->Decide(seat->user, *m, SteadySeconds(), ctx_.config.kick_minutes * 60);
    for (const rw::TMemberState& s : decision.told) Broadcast(*room, rw::BuildMemberState(s));
    if (decision.kicked) {
      kicked = TSeat{room->record.id, *decision.kicked};
      by = seat->user;
      EndStay(set, *room, *decision.kicked, true);
      set.ForgetIfIdle(kicked->room, SteadySeconds());
    }
  });
  if (kicked) {
    ctx_.log.Line("room " + std::to_string(kicked->room) + ": " + std::to_string(kicked->user) +
                  " kicked out by " + std::to_string(by));
    CountPeople(kicked->room);
  }
  return true;
}

void TRoomRole::OnLost(std::uint16_t connection) {
  std::optional<std::uint32_t> left;
  rooms_.With([&](TRoomSet& set) {
    std::optional<TSeat> seat = set.SeatOf(connection);
    TRoom* room = seat ? set.Find(seat->room) : nullptr;
    if (!room) return;
    left = seat->room;
    // The data connection stays bound: the client enters again on a new room connection.
    EndStay(set, *room, seat->user, false);
    set.ForgetIfIdle(seat->room, SteadySeconds());
  });
  if (left) CountPeople(*left);
}

void TRoomRole::HomeSessionEnded(const TSession& session) {
  std::vector<std::uint32_t> left;
  rooms_.With([&](TRoomSet& set) {
    for (std::uint32_t id : set.Held()) {
      TRoom* room = set.Find(id);
      const TRoomMember* m = room ? room->Find(session.user) : nullptr;
      if (!m || m->home_endpoint != session.endpoint || m->home_handle != session.handle) continue;
      EndStay(set, *room, session.user, true);
      set.ForgetIfIdle(id, SteadySeconds());
      left.push_back(id);
    }
  });
  for (std::uint32_t id : left) CountPeople(id);
}

void TRoomRole::EndStay(TRoomSet& set, TRoom& room, std::uint32_t user, bool end_connections) {
  const std::uint32_t id = room.record.id;
  std::vector<rw::TMemberState> told;
  std::optional<TRoomMember> gone = set.Unseat(room, user, told);
  if (!gone) return;
  Broadcast(room, rw::BuildMemberEnterLeave({false, gone->Entry(), 0}));
  for (const rw::TMemberState& s : told) Broadcast(room, rw::BuildMemberState(s));
  if (end_connections) {
    // After what it was told: the transport sends the disconnect behind it.
    endpoint_->Disconnect(gone->connection);
    if (std::uint16_t data = set.DataConnection(id, user)) {
      set.UnbindData(data);
      data_.Disconnect(data);
    }
  }
}

void TRoomRole::Broadcast(const TRoom& room, const Bytes& message) {
  for (const TRoomMember& m : room.Members()) endpoint_->Send(m.connection, message);
}

void TRoomRole::CountPeople(std::uint32_t room) {
  std::lock_guard lock(people_mutex_);
  const std::size_t people = rooms_.With([&](TRoomSet& set) {
    const TRoom* held = set.Find(room);
    return held ? held->Members().size() : std::size_t{0};
  });
  try {
    store_.SetPeople(room, static_cast<std::uint32_t>(people));
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("room store: ") + e.what());
  }
}

// ---- what the lobby changes

bool TRoomRole::Holds(std::uint32_t room) {
  return rooms_.With([&](TRoomSet& set) { return set.Find(room) != nullptr; });
}

void TRoomRole::News(std::uint32_t room, TRoomNews news) {
  if (Holds(room))
    Push(room, news);
  else if (topic_)
    topic_->Publish(static_cast<std::uint8_t>(news), room);
}

void TRoomRole::OnNodeEvent(const TNodeEvent& event) {
  if (event.kind == TNodeEvent::kBusRestored) {
    // What the other nodes' lobbies changed meanwhile is lost: look at every room held here.
    for (std::uint32_t id : rooms_.With([](TRoomSet& set) { return set.Held(); }))
      for (TRoomNews news : {TRoomNews::kChanged, TRoomNews::kSettings, TRoomNews::kNotice}) Push(id, news);
    return;
  }
  if (event.node == ctx_.config.node) return;  // told here already
  const auto news = static_cast<TRoomNews>(event.kind);
  if (news != TRoomNews::kChanged && news != TRoomNews::kSettings && news != TRoomNews::kNotice) return;
  if (Holds(event.user)) Push(event.user, news);
}

void TRoomRole::Push(std::uint32_t room, TRoomNews news) {
  try {
    switch (news) {
      case TRoomNews::kChanged: {
        const std::optional<TLobbyRoom> fresh = store_.Room(room);
        if (!fresh) return;
        rooms_.With([&](TRoomSet& set) {
          TRoom* held = set.Find(room);
          if (!held) return;
          const bool seen = SameForMembers(held->record, *fresh);
          held->record = *fresh;
          if (!seen) Broadcast(*held, rw::BuildRoomChanged(ChangedOf(*fresh)));
        });
        return;
      }
      case TRoomNews::kSettings: {
        const TRoomSettings fresh = store_.Settings(room);
        rooms_.With([&](TRoomSet& set) {
          TRoom* held = set.Find(room);
          if (!held || held->settings == fresh) return;
          held->settings = fresh;
          Broadcast(*held, lw::BuildRoomSetup(lobby::SettingsMessage(kSettingsPushed, 0, room, fresh)));
        });
        return;
      }
      case TRoomNews::kNotice: {
        auto anyone = [&](TRoomSet& set) {
          const TRoom* held = set.Find(room);
          return held && !held->Empty();
        };
        if (!rooms_.With(anyone)) return;
        const std::vector<TRoomNotice> notices = store_.TakeNotices(room);
        if (notices.empty()) return;
        const bool told = rooms_.With([&](TRoomSet& set) {
          if (!anyone(set)) return false;
          for (const TRoomNotice& n : notices) Broadcast(*set.Find(room), rw::BuildSystemMessage(n.text));
          return true;
        });
        // Everyone left meanwhile: the notices wait for the next members.
        if (!told)
          for (const TRoomNotice& n : notices) store_.AddNotice(room, n.text, n.at);
        return;
      }
    }
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("room store: ") + e.what());
  }
}

}  // namespace kiv::server
