// The room's own decisions on member states, without a network: who may act on whom, and where a
// request for a microphone leads, as tables.
#include <gtest/gtest.h>

#include <string>

#include "room_state.h"

namespace kiv::server {
namespace {

namespace rw = room_wire;
using TKind = rw::TStateKind;

// Members of every room role, and two user types the roles cannot reach: 6 (out of reach of the
// deputy and the administrators, cannot be kicked out) and 5 (the service's staff).
struct TCast {
  const char* name;
  std::uint32_t user;
  std::uint8_t user_type;
  std::uint8_t role;
};
constexpr TCast kCast[] = {
    {"owner", 1, 1, rw::kRoleOwner},           {"deputy", 2, 1, rw::kRoleDeputy},
    {"administrator", 3, 1, rw::kRoleManager}, {"temporary administrator", 4, 1, rw::kRoleTemporaryManager},
    {"member", 5, 1, rw::kRoleMember},         {"type 6", 6, 6, rw::kRoleMember},
    {"staff", 7, 5, rw::kRoleMember},
};

TLobbyRoom RoomOfKind(std::uint8_t kind, std::uint8_t max_speakers = 2) {
  TLobbyRoom r;
  r.id = 1002;
  r.kind = kind;
  r.max_speakers = max_speakers;
  r.max_members = 100;
  return r;
}

TRoom RoomWithCast() {
  TRoom room(RoomOfKind(2), {});
  for (const TCast& c : kCast) {
    TRoomMember m;
    m.user = c.user;
    m.user_type = c.user_type;
    m.role = c.role;
    m.connection = static_cast<std::uint16_t>(c.user);
    room.Add(m);
  }
  return room;
}

rw::TMemberState Asked(std::uint32_t actor, std::uint32_t target, TKind kind, std::uint8_t value,
                       std::uint8_t extra = 0) {
  return {1002, actor, target, static_cast<std::uint8_t>(kind), value, "", extra};
}

std::uint32_t Code(const char* name) {
  for (const TCast& c : kCast)
    if (std::string(c.name) == name) return c.user;
  ADD_FAILURE() << name;
  return 0;
}

// One row of an authority table: the actor, then for each target in kCast's order 'y' (accepted
// and told), '-' (refused, nobody told) or '.' (not asked: the target's role does not fit the value).
struct TAuthorityRow {
  const char* actor;
  const char* accepted;
};

void ExpectAuthority(TKind kind, std::uint8_t value, std::uint8_t extra, const TAuthorityRow (&rows)[7]) {
  for (const TAuthorityRow& row : rows) {
    for (std::size_t i = 0; i < std::size(kCast); ++i) {
      if (row.accepted[i] == '.') continue;  // not a target of this kind (its role does not fit)
      TRoom room = RoomWithCast();
      const TStateDecision d =
          room.Decide(Code(row.actor), Asked(Code(row.actor), kCast[i].user, kind, value, extra), 0, 600);
      EXPECT_EQ(!d.told.empty(), row.accepted[i] == 'y')
          << row.actor << " -> " << kCast[i].name << ", kind " << int(kind) << " value " << int(value);
    }
  }
}

// Targets in kCast's order: owner, deputy, administrator, temporary administrator, member, type 6,
// staff. Nobody acts on itself.
TEST(RoomStateTest, BansFollowWhoMayActOnWhom) {
  const TAuthorityRow rows[] = {
      {"owner", "-yyyyy-"},          // anyone but the staff
      {"deputy", "--yyy--"},         // not the owner, not types 5 to 8
      {"administrator", "---yy--"},  // members and temporary administrators
      {"temporary administrator", "----y--"},
      {"member", "-------"},
      {"type 6", "-------"},
      {"staff", "yyyyyy-"},
  };
  for (TKind kind : {TKind::kTextBan, TKind::kAudioBan, TKind::kVideoBan}) ExpectAuthority(kind, 1, 0, rows);
}

TEST(RoomStateTest, KicksLeaveOutTemporaryAdministratorsAndWhoCannotBeKickedOut) {
  const TAuthorityRow rows[] = {
      {"owner", "-yyyy--"},  // type 6 cannot be kicked out
      {"deputy", "--yyy--"},
      {"administrator", "---yy--"},
      {"temporary administrator", "-------"},  // bans, but kicks nobody
      {"member", "-------"},
      {"type 6", "-------"},
      {"staff", "yyyyyy-"},  // the staff may kick out anyone
  };
  for (std::uint8_t by : {0, 1, 2}) ExpectAuthority(TKind::kKick, 1, by, rows);
}

TEST(RoomStateTest, TemporaryAdministratorsAreMadeByThoseWhoRunTheRoom) {
  // Value 1 for members of role 0, value 0 for the temporary administrator.
  const TAuthorityRow promote[] = {
      {"owner", "....yy-"},         {"deputy", "....y--"},
      {"administrator", "....y--"}, {"temporary administrator", "....---"},
      {"member", "....---"},        {"type 6", "....---"},
      {"staff", "....yy-"},
  };
  ExpectAuthority(TKind::kTemporaryManager, 1, 0, promote);
  const TAuthorityRow demote[] = {
      {"owner", "...y..."},         {"deputy", "...y..."},
      {"administrator", "...y..."}, {"temporary administrator", "...-..."},
      {"member", "...-..."},        {"type 6", "...-..."},
      {"staff", "...y..."},
  };
  ExpectAuthority(TKind::kTemporaryManager, 0, 0, demote);
}

// A member asking for a microphone for itself: at once, into the queue, or nothing.
TEST(RoomStateTest, AMicrophoneIsTakenAtOnceQueuedForOrRefused) {
  const struct {
    const char* what;
    std::uint8_t kind, max_speakers;
    std::uint8_t user_type, role;
    std::size_t taken;  // microphones other members hold already
    bool audio_banned;
    int told;  // the kind told, 0 for nothing
  } cases[] = {
      {"a member without AutoSpeak waits", 2, 2, 1, rw::kRoleMember, 0, false, 6},
      {"AutoSpeak speaks at once", 2, 2, 3, rw::kRoleMember, 0, false, 4},
      {"a room role speaks at once", 2, 2, 1, rw::kRoleManager, 0, false, 4},
      {"AutoSpeak waits when every microphone is taken", 2, 2, 3, rw::kRoleMember, 2, false, 6},
      {"a small room lets anyone speak", 1, 3, 1, rw::kRoleMember, 2, false, 4},
      {"a small room has no queue", 1, 3, 1, rw::kRoleMember, 3, false, 0},
      {"a text room has no microphone", 9, 1, 3, rw::kRoleOwner, 0, false, 0},
      {"a guest may not ask", 2, 2, 20, rw::kRoleMember, 0, false, 0},
      {"an audio ban keeps the microphone away", 2, 2, 3, rw::kRoleMember, 0, true, 0},
  };
  for (const auto& c : cases) {
    TRoom room(RoomOfKind(c.kind, c.max_speakers), {});
    TRoomMember owner;
    owner.user = 1;
    owner.role = rw::kRoleOwner;
    owner.user_type = 1;
    room.Add(owner);
    for (std::size_t i = 0; i < c.taken; ++i) {
      TRoomMember speaker;
      speaker.user = static_cast<std::uint32_t>(100 + i);
      speaker.user_type = 3;
      room.Add(speaker);
      ASSERT_FALSE(room.Decide(speaker.user, Asked(speaker.user, speaker.user, TKind::kMicrophone, 1), 0, 0)
                       .told.empty())
          << c.what;
    }
    TRoomMember asking;
    asking.user = 50;
    asking.user_type = c.user_type;
    asking.role = c.role;
    room.Add(asking);
    if (c.audio_banned) {
      ASSERT_FALSE(room.Decide(1, Asked(1, 50, TKind::kAudioBan, 1), 0, 0).told.empty());
    }
    const TStateDecision d = room.Decide(50, Asked(50, 50, TKind::kMicrophone, 1), 0, 0);
    if (c.told == 0) {
      EXPECT_TRUE(d.told.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(d.told.size(), 1u) << c.what;
    EXPECT_EQ(d.told[0].kind, c.told) << c.what;
    EXPECT_EQ(d.told[0].value, 1) << c.what;
    EXPECT_EQ(room.Queued(50), c.told == 6) << c.what;
  }
}

// The queue keeps its order: an administrator lets its first speak, no one behind it; giving up
// frees the microphone; video needs one and a room manager present, and goes when the last leaves.
TEST(RoomStateTest, TheQueueAndVideoFollowTheRoom) {
  TRoom room = RoomWithCast();
  const std::uint32_t admin = Code("administrator"), member = Code("member"),
                      temp = Code("temporary administrator");
  TRoomMember late;
  late.user = 8;
  late.user_type = 1;
  room.Add(late);
  ASSERT_EQ(room.Decide(member, Asked(member, member, TKind::kQueue, 1), 0, 0).told.size(), 1u);
  ASSERT_EQ(room.Decide(8, Asked(8, 8, TKind::kMicrophone, 1), 0, 0).told.size(), 1u);  // queued
  EXPECT_EQ(room.Queue(), (std::deque<std::uint32_t>{member, 8}));
  EXPECT_TRUE(room.Decide(admin, Asked(admin, 8, TKind::kMicrophone, 1), 0, 0).told.empty());
  EXPECT_TRUE(
      room.Decide(member, Asked(member, member, TKind::kVideo, 1), 0, 0).told.empty());  // no microphone
  ASSERT_EQ(room.Decide(admin, Asked(admin, member, TKind::kMicrophone, 1), 0, 0).told.size(), 1u);
  EXPECT_EQ(room.Queue(), (std::deque<std::uint32_t>{8}));
  EXPECT_EQ(room.Speakers(), 1u);
  ASSERT_EQ(room.Decide(member, Asked(member, member, TKind::kVideo, 1), 0, 0).told.size(), 1u);
  // A newcomer learns all of it: the speaker, its video and the queue.
  TRoomMember newcomer;
  newcomer.user = 9;
  const std::vector<rw::TMemberState> learnt = room.Add(newcomer);
  ASSERT_EQ(learnt.size(), 3u);
  EXPECT_EQ(learnt[0].kind, 4);
  EXPECT_EQ(learnt[1].kind, 5);
  EXPECT_EQ(learnt[2].kind, 6);
  EXPECT_EQ(learnt[2].target, 8u);
  // The last member with a room role leaves: the video goes off.
  std::vector<rw::TMemberState> told;
  for (const char* who : {"owner", "deputy", "administrator"}) {
    ASSERT_TRUE(room.Remove(Code(who), told));
    EXPECT_TRUE(told.empty()) << who;
  }
  ASSERT_TRUE(room.Remove(temp, told));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, 5);
  EXPECT_EQ(told[0].value, 0);
  EXPECT_EQ(told[0].target, member);
}

// A kick keeps the member out by its code, and by its address or machine as the kick said, for the
// configured time.
TEST(RoomStateTest, AKickKeepsTheMemberOutForItsTime) {
  const struct {
    std::uint8_t by;
    bool other_from_same_address, other_on_same_machine;
  } cases[] = {
      {TKickBan::kCode, false, false}, {TKickBan::kAddress, true, false}, {TKickBan::kMachine, false, true}};
  for (const auto& c : cases) {
    TRoom room = RoomWithCast();
    TRoomMember* member = room.Find(Code("member"));
    member->address = {"10.0.0.5", 4000};
    member->machine = "machine-of-5";
    const TStateDecision d = room.Decide(1, Asked(1, member->user, TKind::kKick, 1, c.by), 100, 600);
    ASSERT_EQ(d.kicked, std::optional<std::uint32_t>(Code("member"))) << int(c.by);
    EXPECT_TRUE(room.KickedOut(Code("member"), "10.0.0.9", "another", 100)) << int(c.by);
    EXPECT_EQ(room.KickedOut(20, "10.0.0.5", "another", 100), c.other_from_same_address) << int(c.by);
    EXPECT_EQ(room.KickedOut(20, "10.0.0.9", "machine-of-5", 100), c.other_on_same_machine) << int(c.by);
    EXPECT_FALSE(room.KickedOut(Code("member"), "10.0.0.5", "machine-of-5", 700)) << int(c.by);
  }
}

}  // namespace
}  // namespace kiv::server
