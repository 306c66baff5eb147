// The room messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/room.h"
#include "table.h"

namespace kiv::room_wire {
namespace {

using table::Layout;

// The room server's enter reply: type byte 2 is part of the layout, so the table checks it as a
// derived field holding 2.
Layout<TEnterReply> EnterReply() {
  using T = TEnterReply;
  return {"0x50017 room enter reply",
          0x50017,
          213,
          {{"type", 4, 1, table::K::Derived, nullptr, nullptr, 2},
           KIV_NUM(T, result, 9, 1),
           KIV_NUM(T, room, 10, 4),
           KIV_STR(T, name, 14, 41),
           KIV_NUM(T, max_speakers, 55, 1),
           KIV_STR(T, description, 56, 101),
           KIV_NUM(T, room_kind, 157, 1),
           KIV_NUM(T, warning_level, 194, 1),
           KIV_F64(T, rent_start, 196),
           KIV_NUM(T, open_days, 204, 2),
           KIV_NUM(T, owner, 206, 4),
           KIV_NUM(T, open_flag, 210, 1),
           KIV_NUM(T, parking_spaces, 212, 1)},
          BuildEnterReply,
          ReadEnterReply};
}

struct OneMember : TMemberList {
  OneMember() { members.resize(1); }
};
Layout<OneMember> MemberList() {
  using T = OneMember;
  return {"0x50018 member list",
          0x50018,
          27 + 67,
          {{"count", 26, 1, table::K::Derived, nullptr, nullptr, 1},
           KIV_NUM(T, members[0].user, 27, 4),
           KIV_STR(T, members[0].nickname, 31, 41),
           KIV_NUM(T, members[0].face, 72, 1),
           KIV_NUM(T, members[0].camera, 73, 1),
           KIV_ADDR(T, members[0].address, 74),
           KIV_NUM(T, members[0].user_type, 92, 1),
           KIV_NUM(T, members[0].role, 93, 1)},
          [](const T& m) { return BuildMemberList(m); },
          table::OneEntry<T>(ReadMemberList, &TMemberList::members)};
}

Layout<TMemberEnterLeave> EnterLeave() {
  using T = TMemberEnterLeave;
  return {
      "0x50019 member enters or leaves",
      0x50019,
      81,
      {KIV_BOOL(T, entered, 8), KIV_NUM(T, member.user, 13, 4), KIV_STR(T, member.nickname, 17, 41),
       KIV_NUM(T, member.face, 58, 1), KIV_NUM(T, member.camera, 59, 1), KIV_NUM(T, member.user_type, 60, 1),
       KIV_NUM(T, member.role, 61, 1), KIV_ADDR(T, member.address, 62), KIV_NUM(T, phrase, 80, 1)},
      BuildMemberEnterLeave,
      ReadMemberEnterLeave};
}

Layout<TMemberState> MemberState() {
  using T = TMemberState;
  return {"0x50020 member state",
          0x50020,
          40,
          {KIV_NUM(T, room, 4, 4), KIV_NUM(T, operator_code, 8, 4), KIV_NUM(T, target, 12, 4),
           KIV_NUM(T, kind, 16, 1), KIV_NUM(T, value, 17, 1), KIV_STR(T, password_digest, 18, 21),
           KIV_NUM(T, extra, 39, 1)},
          BuildMemberState,
          ReadMemberState};
}

Layout<TRoomChanged> RoomChanged() {
  using T = TRoomChanged;
  return {
      "0x50023 room changed",
      0x50023,
      154,
      {KIV_NUM(T, room, 5, 4), KIV_STR(T, name, 9, 41), KIV_NUM(T, max_speakers, 50, 1),
       KIV_STR(T, description, 51, 101), KIV_NUM(T, open_flag, 152, 1), KIV_NUM(T, warning_level, 153, 1)},
      BuildRoomChanged,
      ReadRoomChanged};
}

TEST(RoomTableTest, BuildersWriteEachFieldAtItsOffsetAndNowhereElse) {
  table::CheckBuilder(EnterReply());
  table::CheckBuilder(MemberList());
  table::CheckBuilder(EnterLeave());
  table::CheckBuilder(MemberState());
  table::CheckBuilder(RoomChanged());
}

TEST(RoomTableTest, ReadersTakeEachFieldFromItsOffsetAndRefuseShortMessages) {
  table::CheckReader(EnterReply());
  table::CheckReader(MemberList());
  table::CheckReader(EnterLeave());
  table::CheckReader(MemberState());
  table::CheckReader(RoomChanged());
}

TEST(RoomTableTest, TheSystemMessageTextSitsAtNine) {
  const Bytes b = BuildSystemMessage("t1");
  ASSERT_EQ(b.size(), 265u);
  EXPECT_EQ(LoadU32(b.data()), 0x50022u);
  EXPECT_EQ(b[9], 2);
  EXPECT_EQ(b[10], 't');
  EXPECT_EQ(ReadSystemMessage(b), "t1");
  EXPECT_FALSE(ReadSystemMessage(std::span(b).first(264)));
}

// The lobby's reply shares the code and size: the room reader leaves it alone, and a member list
// whose count claims more than arrived gives nothing.
TEST(RoomTableTest, TypeAndCountDecideWhatIsRead) {
  Bytes lobby = BuildEnterReply({});
  lobby[4] = 1;
  EXPECT_FALSE(ReadEnterReply(lobby));

  TMemberList two;
  two.members.resize(2);
  two.members[1].user = 777;
  Bytes list = BuildMemberList(two);
  ASSERT_EQ(list.size(), 27u + 2 * 67);
  EXPECT_EQ(LoadU32(list.data() + 27 + 67), 777u);
  EXPECT_EQ(ReadMemberList(list)->members[1].user, 777u);
  list[26] = 3;
  EXPECT_FALSE(ReadMemberList(list));

  TMemberList many;
  many.members.resize(300);
  EXPECT_EQ(ReadMemberList(BuildMemberList(many))->members.size(), kMaxListEntries);
}

}  // namespace
}  // namespace kiv::room_wire
