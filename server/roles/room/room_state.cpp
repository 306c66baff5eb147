#include "room_state.h"

#include <algorithm>

#include "lobby_rules.h"

namespace kiv::server {

namespace rw = room_wire;
using TKind = rw::TStateKind;

namespace {

// The user type of the service's own staff, who may act on anyone in any room.
constexpr std::uint8_t kStaffUserType = 5;
bool Permitted(const TRoomMember& m, TPermitType permit) { return lobby::Permitted(m.user_type, permit); }

bool TypeOutOfReach(std::uint8_t user_type) { return user_type >= 5 && user_type <= 8; }

std::size_t BanIndex(TKind kind) {
  return static_cast<std::size_t>(kind) - static_cast<std::size_t>(TKind::kTextBan);
}

}  // namespace

rw::TMemberEntry TRoomMember::Entry() const {
  return {user, nickname, face, camera, address, user_type, role};
}

std::uint8_t MicrophonesOf(std::uint8_t kind, std::uint8_t max_speakers) {
  const auto displays = static_cast<std::uint8_t>(rw::MicrophoneCount(kind));
  return kind == rw::kSmallRoom ? std::min(max_speakers, displays) : displays;
}

bool MayActOn(const TRoomMember& actor, const TRoomMember& target) {
  if (actor.user_type == kStaffUserType) return true;
  switch (actor.role) {
    case rw::kRoleOwner:
      return target.user_type != kStaffUserType;
    case rw::kRoleDeputy:
      return !TypeOutOfReach(target.user_type) && target.role != rw::kRoleOwner;
    case rw::kRoleManager:
      return !TypeOutOfReach(target.user_type) &&
             (target.role == rw::kRoleMember || target.role == rw::kRoleTemporaryManager);
    case rw::kRoleTemporaryManager:
      return !TypeOutOfReach(target.user_type) && target.role == rw::kRoleMember;
    default:
      return false;
  }
}

TRoomMember* TRoom::Find(std::uint32_t user) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const TRoomMember& m) { return m.user == user; });
  return it == members_.end() ? nullptr : &*it;
}

const TRoomMember* TRoom::Find(std::uint32_t user) const { return const_cast<TRoom*>(this)->Find(user); }

bool TRoom::Forgettable(std::int64_t now) {
  std::erase_if(kicks_, [&](const TKickBan& k) { return k.until <= now; });
  return members_.empty() && kicks_.empty();
}

std::size_t TRoom::Speakers() const {
  return static_cast<std::size_t>(
      std::count_if(members_.begin(), members_.end(), [](const TRoomMember& m) { return m.speaking; }));
}

bool TRoom::Queued(std::uint32_t user) const {
  return std::find(queue_.begin(), queue_.end(), user) != queue_.end();
}

bool TRoom::Banned(std::uint32_t user, TKind kind) const {
  auto it = bans_.find(user);
  return it != bans_.end() && it->second[BanIndex(kind)] != 0;
}

bool TRoom::HasManager() const {
  return std::any_of(members_.begin(), members_.end(),
                     [](const TRoomMember& m) { return m.role != rw::kRoleMember; });
}

void TRoom::Dequeue(std::uint32_t user) { std::erase(queue_, user); }

rw::TMemberState TRoom::State(std::uint32_t actor, std::uint32_t target, TKind kind, bool on,
                              std::uint8_t extra) const {
  rw::TMemberState s;
  s.room = record.id;
  s.operator_code = actor;
  s.target = target;
  s.kind = static_cast<std::uint8_t>(kind);
  s.value = on ? 1 : 0;
  s.extra = extra;
  return s;
}

std::vector<rw::TMemberState> TRoom::Add(TRoomMember member) {
  if (member.role == rw::kRoleMember && temporary_managers_.contains(member.user))
    member.role = rw::kRoleTemporaryManager;
  member.speaking = false;
  member.video = false;
  member.talks.clear();
  members_.push_back(std::move(member));
  // The member list carries no state: the newcomer learns it from the states the others saw.
  std::vector<rw::TMemberState> states;
  for (const TRoomMember& m : members_) {
    if (auto it = bans_.find(m.user); it != bans_.end())
      for (TKind kind : {TKind::kTextBan, TKind::kAudioBan, TKind::kVideoBan})
        if (std::uint32_t by = it->second[BanIndex(kind)]) states.push_back(State(by, m.user, kind, true));
    if (m.speaking) states.push_back(State(m.user, m.user, TKind::kMicrophone, true));
    if (m.video) states.push_back(State(m.user, m.user, TKind::kVideo, true));
  }
  for (std::uint32_t user : queue_) states.push_back(State(user, user, TKind::kQueue, true));
  return states;
}

std::optional<TRoomMember> TRoom::Remove(std::uint32_t user, std::vector<rw::TMemberState>& told) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const TRoomMember& m) { return m.user == user; });
  if (it == members_.end()) return std::nullopt;
  TRoomMember gone = std::move(*it);
  members_.erase(it);
  Dequeue(user);
  for (TRoomMember& m : members_) m.talks.erase(user);
  VideoOffWithoutManagers(told);
  return gone;
}

void TRoom::VideoOffWithoutManagers(std::vector<rw::TMemberState>& told) {
  if (HasManager()) return;
  for (TRoomMember& m : members_) {
    if (!m.video) continue;
    m.video = false;
    told.push_back(State(m.user, m.user, TKind::kVideo, false));
  }
}

bool TRoom::KickedOut(std::uint32_t user, const std::string& address, const std::string& machine,
                      std::int64_t now) {
  std::erase_if(kicks_, [&](const TKickBan& k) { return k.until <= now; });
  const std::string code = std::to_string(user);
  return std::any_of(kicks_.begin(), kicks_.end(), [&](const TKickBan& k) {
    switch (k.by) {
      case TKickBan::kCode:
        return k.key == code;
      case TKickBan::kAddress:
        return k.key == address;
      case TKickBan::kMachine:
        return !machine.empty() && k.key == machine;
    }
    return false;
  });
}

TStateDecision TRoom::Decide(std::uint32_t actor, const rw::TMemberState& asked, std::int64_t now,
                             std::int64_t kick_seconds) {
  TStateDecision out;
  TRoomMember* a = Find(actor);
  TRoomMember* t = Find(asked.target);
  if (!a || !t) return out;
  const bool self = a == t;
  const bool on = asked.value == 1;
  const auto kind = static_cast<TKind>(asked.kind);
  switch (kind) {
    case TKind::kTextBan:
    case TKind::kAudioBan:
    case TKind::kVideoBan:
      Ban(*a, *t, kind, on, out.told);
      break;
    case TKind::kMicrophone:
      Microphone(*a, *t, on, out.told);
      break;
    case TKind::kVideo:
      // One's own camera only; a speaker's outside small rooms, where everyone has a display; never
      // while banned or with no room manager present.
      if (!self || t->video == on) break;
      if (on && ((!Small() && !t->speaking) || Banned(t->user, TKind::kVideoBan) || !HasManager())) break;
      t->video = on;
      out.told.push_back(State(a->user, t->user, kind, on));
      break;
    case TKind::kQueue:
      if (on) {
        if (!self || Small() || Microphones() == 0 || t->speaking || Queued(t->user) ||
            Banned(t->user, TKind::kAudioBan) || !Permitted(*t, TPermitType::Order))
          break;
        queue_.push_back(t->user);
      } else {
        if ((!self && !MayActOn(*a, *t)) || !Queued(t->user)) break;
        Dequeue(t->user);
      }
      out.told.push_back(State(a->user, t->user, kind, on));
      break;
    case TKind::kKick:
      if (on && Kick(*a, *t, asked.extra, now + kick_seconds)) {
        out.told.push_back(State(a->user, t->user, kind, true, asked.extra));
        out.kicked = t->user;
      }
      break;
    case TKind::kPrivateTalk:
      // Recorded for the media of the next steps, never told: the client does not act on it.
      if (on) {
        if (a->talks.size() < kMaxTalks) a->talks.insert(t->user);
      } else if (self) {
        a->talks.clear();
      } else {
        a->talks.erase(t->user);
      }
      break;
    case TKind::kTemporaryManager: {
      const bool runs = a->role == rw::kRoleOwner || a->role == rw::kRoleDeputy ||
                        a->role == rw::kRoleManager || a->user_type == kStaffUserType;
      if (self || !runs || !MayActOn(*a, *t)) break;
      if (t->role != (on ? rw::kRoleMember : rw::kRoleTemporaryManager)) break;
      t->role = on ? rw::kRoleTemporaryManager : rw::kRoleMember;
      if (on)
        temporary_managers_.insert(t->user);
      else
        temporary_managers_.erase(t->user);
      out.told.push_back(State(a->user, t->user, kind, on));
      VideoOffWithoutManagers(out.told);
      break;
    }
    default:  // the hello of direct connections, and kinds nobody knows
      break;
  }
  return out;
}

void TRoom::Ban(TRoomMember& actor, TRoomMember& target, TKind kind, bool on,
                std::vector<rw::TMemberState>& told) {
  if (&actor == &target || !MayActOn(actor, target) || Banned(target.user, kind) == on) return;
  TBans& bans = bans_[target.user];
  bans[BanIndex(kind)] = on ? actor.user : 0;
  if (bans == TBans{}) bans_.erase(target.user);
  told.push_back(State(actor.user, target.user, kind, on));
  if (!on) return;
  // What the ban forbids stops at once, whatever the banned client does.
  if (kind == TKind::kAudioBan && (target.speaking || Queued(target.user))) {
    target.speaking = false;
    target.video = false;
    Dequeue(target.user);
    told.push_back(State(actor.user, target.user, TKind::kMicrophone, false));
  }
  if (kind == TKind::kVideoBan && target.video) {
    target.video = false;
    told.push_back(State(actor.user, target.user, TKind::kVideo, false));
  }
}

void TRoom::Microphone(TRoomMember& actor, TRoomMember& target, bool on,
                       std::vector<rw::TMemberState>& told) {
  const bool self = &actor == &target;
  if (!on) {
    // Giving it up, or an administrator taking it; a place in the queue goes the same way.
    if ((!self && !MayActOn(actor, target)) || (!target.speaking && !Queued(target.user))) return;
    target.speaking = false;
    target.video = false;
    Dequeue(target.user);
    told.push_back(State(actor.user, target.user, TKind::kMicrophone, false));
    return;
  }
  if (target.speaking || Microphones() == 0 || Banned(target.user, TKind::kAudioBan) ||
      !Permitted(target, TPermitType::Order))
    return;
  const bool free = Speakers() < Microphones();
  if (self) {
    // Small rooms have no queue; elsewhere the permission or a room role takes a free microphone
    // at once, and everyone else waits in the queue.
    const bool at_once =
        Small() || Permitted(target, TPermitType::AutoSpeak) || target.role != rw::kRoleMember;
    if (!at_once || !free) {
      if (Small() || Queued(target.user)) return;
      queue_.push_back(target.user);
      told.push_back(State(actor.user, target.user, TKind::kQueue, true));
      return;
    }
  } else {
    // An administrator lets speak in a small room anyone, elsewhere the first of the queue.
    if (!MayActOn(actor, target) || !free) return;
    if (!Small() && (queue_.empty() || queue_.front() != target.user)) return;
  }
  target.speaking = true;
  Dequeue(target.user);
  told.push_back(State(actor.user, target.user, TKind::kMicrophone, true));
}

bool TRoom::Kick(TRoomMember& actor, TRoomMember& target, std::uint8_t extra, std::int64_t until) {
  // Temporary administrators ban and let speak, but kick nobody; a user type that cannot be kicked
  // out stays unless the actor's type may kick anyone.
  if (&actor == &target || !MayActOn(actor, target) || actor.role == rw::kRoleTemporaryManager) return false;
  if (extra > TKickBan::kCode) return false;
  if (Permitted(target, TPermitType::UnKickOut) && !Permitted(actor, TPermitType::KickOut)) return false;
  auto ban = [&](TKickBan::TBy by, std::string key) {
    if (key.empty()) return;
    if (kicks_.size() >= kMaxKickBans) kicks_.pop_front();
    kicks_.push_back({by, std::move(key), until});
  };
  // The code always: a kick by address or machine keeps the member out from anywhere else too.
  ban(TKickBan::kCode, std::to_string(target.user));
  if (extra == TKickBan::kAddress) ban(TKickBan::kAddress, target.address.ip);
  if (extra == TKickBan::kMachine) ban(TKickBan::kMachine, target.machine);
  return true;
}

}  // namespace kiv::server
