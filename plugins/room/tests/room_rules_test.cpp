// The room's rules without a room: who may act on whom, the member lists' order, hidden members,
// the displays of each kind, and the notices' texts.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "declare/declare.h"
#include "room_member.h"
#include "room_notice.h"
#include "room_rules.h"

namespace kiv::room {
namespace {

TMember Member(std::uint32_t code, std::uint8_t role, std::uint8_t user_type = 0) {
  TMember m;
  m.SetUserCode(code);
  m.nickname = "m" + std::to_string(code);
  m.role = role;
  m.user_type = user_type;
  return m;
}

// CheckManager: my role (and my user type) against the target's role and user type.
TEST(RoomRulesTest, WhoMayActOnWhom) {
  struct Case {
    std::uint8_t my_role, my_type, target_role, target_type;
    bool may;
  };
  const std::vector<Case> cases = {
      // A member acts on nobody; a supervisor (type 5) on anybody, even as a member.
      {0, 0, 0, 0, false},
      {0, 5, 2, 0, true},
      {0, 5, 0, 5, true},
      // The owner: anyone but a supervisor.
      {2, 0, 0, 0, true},
      {2, 0, 3, 0, true},
      {2, 0, 1, 8, true},
      {2, 0, 0, 5, false},
      // The deputy owner: not the owner, not user types 5 to 8.
      {3, 0, 1, 0, true},
      {3, 0, 4, 0, true},
      {3, 0, 2, 0, false},
      {3, 0, 0, 6, false},
      {3, 0, 0, 8, false},
      {3, 0, 0, 9, true},
      // An administrator: members and temporary administrators of ordinary types.
      {1, 0, 0, 0, true},
      {1, 0, 4, 0, true},
      {1, 0, 1, 0, false},
      {1, 0, 3, 0, false},
      {1, 0, 2, 0, false},
      {1, 0, 0, 7, false},
      // A temporary administrator: members of ordinary types only.
      {4, 0, 0, 0, true},
      {4, 0, 4, 0, false},
      {4, 0, 0, 6, false},
  };
  for (const Case& c : cases) {
    const TMember me = Member(1, c.my_role, c.my_type);
    const TMember target = Member(2, c.target_role, c.target_type);
    EXPECT_EQ(MayActOn(me, target), c.may)
        << "my role " << +c.my_role << " type " << +c.my_type << ", target role " << +c.target_role
        << " type " << +c.target_type;
  }
}

TEST(RoomRulesTest, MemberListOrder) {
  // Each pair: the first comes before the second.
  const std::vector<std::pair<TMember, TMember>> before = {
      {Member(90, 0, 5), Member(1, 2, 8)},  // supervisors first
      {Member(90, 2, 8), Member(1, 0, 8)},  // the owner among type 8 first
      {Member(90, 0, 8), Member(1, 0, 6)},  // type 8, then type 6
      {Member(90, 0, 6), Member(1, 2, 0)},  // type 6 before the owner of an ordinary type
      {Member(90, 2, 0), Member(1, 1, 0)},  // the owner before administrators
      {Member(1, 1, 0), Member(2, 0, 0)},   // then by code
  };
  for (const auto& [first, second] : before) {
    EXPECT_TRUE(ListedBefore(first, second)) << first.UserCode() << " before " << second.UserCode();
    EXPECT_FALSE(ListedBefore(second, first)) << second.UserCode() << " not before " << first.UserCode();
  }
  EXPECT_FALSE(ListedBefore(Member(5, 0), Member(5, 0)));
}

TEST(RoomRulesTest, HiddenMembersAndDisplays) {
  EXPECT_TRUE(IsHiddenMember(4, 1));
  EXPECT_TRUE(IsHiddenMember(4, 2));
  EXPECT_TRUE(IsHiddenMember(5, 1));
  EXPECT_FALSE(IsHiddenMember(5, 2));
  EXPECT_FALSE(IsHiddenMember(0, 1));
  const std::vector<std::pair<std::uint8_t, int>> displays = {
      {1, 10}, {2, 2}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 0}, {10, 0}, {11, 0}, {0, 0}};
  for (const auto& [kind, count] : displays) EXPECT_EQ(MicrophoneCount(kind), count) << "kind " << +kind;
  EXPECT_EQ(RoleText(2), "室主");
  EXPECT_EQ(RoleText(3), "副室主");
  EXPECT_EQ(RoleText(1), "管理员");
  EXPECT_EQ(RoleText(4), "临时管理员");
  EXPECT_EQ(RoleText(0), "");
}

TEST(RoomRulesTest, EntranceNoticeTakesThePhraseAndTheTitle) {
  TMember m = Member(10002, 0, 7);
  m.nickname = "小明";
  m.phrase = 1;
  TNotice notice = EntranceNotice(m, false);
  EXPECT_EQ(notice.PlainText(), "天空一声巨响， 大亨 小明[10002]华丽登场...");
  ASSERT_EQ(notice.parts.size(), 3u);
  EXPECT_EQ(notice.parts[1].member, 10002u);
  // A phrase the table does not hold takes the first one; a member found present is "in the room".
  m.user_type = 0;
  m.phrase = 200;
  EXPECT_EQ(EntranceNotice(m, false).PlainText(), "小明[10002]进入聊天室...");
  EXPECT_EQ(EntranceNotice(m, true).PlainText(), "小明[10002]正在此房间中娱乐");
}

TEST(RoomRulesTest, MemberListTakesACodeOnce) {
  TMemberList list;
  auto make = [](std::uint32_t code) {
    auto m = std::make_unique<TMember>();
    m->SetUserCode(code);
    return m;
  };
  ASSERT_NE(list.Add(make(7)), nullptr);
  EXPECT_EQ(list.Add(make(7)), nullptr);
  list.Find(7)->direct = 12;
  EXPECT_EQ(list.FindByDirect(12), list.Find(7));
  EXPECT_EQ(list.FindByDirect(0), nullptr);
  EXPECT_NE(list.Take(7), nullptr);
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace kiv::room
