// The lobby's data without a manager: the room groups, "ChatRoomInfo.dat", the categories and the
// checks a create or modify request passes before it goes out.
#include <gtest/gtest.h>

#include <fstream>

#include "room_categories.h"
#include "room_file.h"
#include "room_groups.h"
#include "room_price.h"
#include "test_dir.h"

namespace kiv::room_lobby {
namespace {

namespace lw = lobby_wire;

std::vector<std::uint32_t> Ids(const TRoomGroup& group) {
  std::vector<std::uint32_t> ids;
  for (const TRoomInfo& r : group.rooms) ids.push_back(+r.RoomID);  // packed: read, never bound
  return ids;
}

TEST(RoomGroups, VisitsKeepTheNewestTenOnceEach) {
  TRoomGroups groups;
  for (std::uint32_t room = 1; room <= 11; ++room) groups.Visit(ListedRoom(room, "r", 0, 1));
  EXPECT_EQ(Ids(*groups.Group(3)), (std::vector<std::uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  groups.Visit(ListedRoom(5, "again", 0, 1));
  EXPECT_EQ(Ids(*groups.Group(3)), (std::vector<std::uint32_t>{5, 11, 10, 9, 8, 7, 6, 4, 3, 2}));
  EXPECT_EQ(groups.Group(3)->rooms[0].Group, 3);
  EXPECT_EQ(groups.Group(3)->rooms[0].RoomName.Text(), "again");
}

TEST(RoomGroups, OwnGroupsHoldARoomOnceAndFindLooksThereBeforeTheVisits) {
  TRoomGroups groups;
  groups.Visit(ListedRoom(7, "visited", 0, 1));
  EXPECT_TRUE(groups.Add(2, ListedRoom(7, "favourite", 0, 1)));
  EXPECT_FALSE(groups.Add(2, ListedRoom(7, "renamed", 0, 1)));  // replaced, not repeated
  EXPECT_FALSE(groups.Add(3, ListedRoom(8, "x", 0, 1)));        // visits come only through Visit
  EXPECT_EQ(Ids(*groups.Group(2)), std::vector<std::uint32_t>{7});
  EXPECT_EQ(groups.Find(7)->RoomName.Text(), "renamed");
  EXPECT_EQ(groups.Find(7, true)->RoomName.Text(), "visited");
  EXPECT_EQ(groups.OwnGroupOf(7), 2);
  EXPECT_TRUE(groups.Remove(2, 7));
  EXPECT_EQ(groups.OwnGroupOf(7), 0);
}

TEST(RoomGroups, OwnGroupsStopAtWhatOneListCanNameSoTheFileStaysReadable) {
  // A lobby that keeps sending lists of new rooms fills a group only up to one list's worth.
  TRoomGroups groups;
  for (std::uint32_t room = 1; room <= 3 * kMaxOwnGroupRooms; ++room) {
    groups.Add(1, ListedRoom(room, "created", 1, 1));
    groups.Add(2, ListedRoom(100000 + room, "kept", 2, 1));
    groups.Visit(ListedRoom(200000 + room, "visited", 3, 1));
  }
  EXPECT_EQ(groups.Group(1)->rooms.size(), kMaxOwnGroupRooms);
  EXPECT_EQ(groups.Group(2)->rooms.size(), kMaxOwnGroupRooms);
  EXPECT_FALSE(groups.Add(1, ListedRoom(999999, "one more", 1, 1)));
  EXPECT_FALSE(groups.Add(1, ListedRoom(1, "renamed", 1, 2)));  // a room it holds is still replaced
  EXPECT_EQ(groups.Find(1)->RoomName.Text(), "renamed");
  // What it saves, it reads back, the visits included.
  TestDir dir;
  const std::filesystem::path file = dir.path() / kRoomFileName;
  ASSERT_TRUE(SaveRoomFile(file, 10001, groups.Stored()));
  const std::optional<std::vector<TRoomInfo>> saved = LoadRoomFile(file, 10001);
  ASSERT_TRUE(saved);
  TRoomGroups restored;
  restored.Restore(*saved);
  EXPECT_EQ(Ids(*restored.Group(3)), Ids(*groups.Group(3)));
  EXPECT_EQ(restored.Group(1)->rooms.size(), kMaxOwnGroupRooms);
}

TEST(RoomGroups, RestoreSortsRoomsIntoTheirGroupsAndDropsWhatCannotBeThere) {
  std::vector<TRoomInfo> rooms = {ListedRoom(1, "a", 1, 1), ListedRoom(2, "b", 2, 2),
                                  ListedRoom(3, "c", 9, 1), ListedRoom(1, "a twice", 1, 1)};
  for (std::uint32_t room = 100; room < 112; ++room) rooms.push_back(ListedRoom(room, "v", 3, 1));
  TRoomGroups groups;
  groups.Restore(rooms);
  EXPECT_EQ(Ids(*groups.Group(1)), std::vector<std::uint32_t>{1});
  EXPECT_EQ(Ids(*groups.Group(2)), std::vector<std::uint32_t>{2});
  EXPECT_EQ(groups.Group(3)->rooms.size(), kMaxVisitedRooms);
  EXPECT_EQ(+groups.Group(3)->rooms.front().RoomID, 100u);
  EXPECT_EQ(groups.Find(3), nullptr);
}

class RoomFileTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return dir_.path() / "10001" / kRoomFileName; }
  void Write(const Bytes& bytes) {
    std::filesystem::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TestDir dir_;
};

TEST_F(RoomFileTest, ARoundTripKeepsEveryRoomItsGroupAndItsFlagAndCreatesTheFolder) {
  const std::vector<TRoomInfo> rooms = {ListedRoom(1, "我的房间", 1, 1),
                                        ListedRoom(2, std::string(40, 'n'), 2, 2), ListedRoom(3, "", 3, 1)};
  ASSERT_TRUE(SaveRoomFile(File(), 10001, rooms));
  EXPECT_EQ(std::filesystem::file_size(File()), kRoomFileHeaderSize + 3 * kRoomFileRecordSize);
  const auto loaded = LoadRoomFile(File(), 10001);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(+(*loaded)[i].RoomID, +rooms[i].RoomID);
    EXPECT_EQ((*loaded)[i].RoomName.Text(), rooms[i].RoomName.Text());
    EXPECT_EQ((*loaded)[i].Group, rooms[i].Group);
    EXPECT_EQ((*loaded)[i].OpenFlag, rooms[i].OpenFlag);
  }
  // The layout: owner, version, then the record fields at their offsets.
  const Bytes bytes = RoomFileBytes(10001, {ListedRoom(0x01020304, "ab", 2, 1)});
  ASSERT_EQ(bytes.size(), kRoomFileHeaderSize + kRoomFileRecordSize);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 15),
            (Bytes{0x11, 0x27, 0, 0, 0x58, 0x4E, 0, 0, 4, 3, 2, 1, 2, 'a', 'b'}));
  EXPECT_EQ(bytes[8 + 45], 2);
  EXPECT_EQ(bytes[8 + 46], 1);
}

TEST_F(RoomFileTest, AFileThatIsNotTheUsersOwnWholeFileOfThisVersionIsNotUsed) {
  const Bytes good = RoomFileBytes(10001, {ListedRoom(1, "a", 1, 1)});
  Bytes other_version = good;
  other_version[4] = 0x57;  // 20055
  Bytes torn = good;
  torn.pop_back();
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"another user's", RoomFileBytes(10002, {ListedRoom(1, "a", 1, 1)})},
      {"another version", other_version},
      {"a torn record", torn},
      {"shorter than its header", Bytes(good.begin(), good.begin() + 7)},
      {"more records than a client keeps",
       RoomFileBytes(10001, std::vector<TRoomInfo>(kMaxRoomFileRecords + 1, ListedRoom(1, "a", 1, 1)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    EXPECT_FALSE(LoadRoomFile(File(), 10001));
  }
  std::filesystem::remove(File());
  EXPECT_FALSE(LoadRoomFile(File(), 10001));
  Write(RoomFileBytes(10001, {}));
  EXPECT_TRUE(LoadRoomFile(File(), 10001));
}

TEST(RoomCategories, ARepeatedListUpdatesCategoriesInPlaceAndAppendsNewOnes) {
  TRoomCategories categories;
  lw::TCategories first;
  first.categories = {{4, 0, "交友", 5, 0, "", 1}, {41, 4, "聊天", 3, 0, "", 0}};
  categories.Apply(first);
  lw::TCategories second;
  second.categories = {{4, 0, "交友广场", 9, 1, "p", 2}, {42, 4, "音乐", 0, 3, "http://x", 0}};
  categories.Apply(second);
  ASSERT_EQ(categories.All().size(), 3u);
  EXPECT_EQ(categories.All()[0].name, "交友广场");
  EXPECT_EQ(categories.All()[0].people, 9u);
  EXPECT_EQ(categories.All()[0].kind, 1);
  EXPECT_EQ(categories.All()[0].kept, 2);
  EXPECT_EQ(categories.Children(4).size(), 2u);
  EXPECT_EQ(CategoryCaption(categories.All()[0]), "交友广场(9)");
  EXPECT_EQ(CategoryCaption(*categories.Find(42)), "音乐");
}

TEST(RoomRequest, ChecksRunInTheirOrderAndTheFirstFailureIsTold) {
  TRoomRequestFields ok;
  ok.name = "room";
  ok.days = 30;
  ok.minimum_days = 30;
  ok.price_per_day = 10;
  ok.money = 300;  // exactly the price
  ok.category = kCreateCategory;
  auto with = [&](auto change) {
    TRoomRequestFields f = ok;
    change(f);
    return f;
  };
  const struct {
    const char* name;
    TRoomRequestFields fields;
    const char* refusal;
    bool message_window;
  } cases[] = {
      {"money exactly the price", ok, nullptr, false},
      {"no name", with([](auto& f) { f.name.clear(); }), "聊天室房间名称不能为空。", false},
      {"no days", with([](auto& f) { f.days = 0; }), "请设置聊天室开放天数。", false},
      {"fewer days than the room has, before the money check",
       with([](auto& f) { f.modify = true, f.current_days = 40, f.days = 35, f.money = 0; }),
       "无法减少聊天室开放天数。", false},
      {"below the minimum", with([](auto& f) { f.days = 29; }), "聊天室建立最少天数为30天。", false},
      {"one short of the price", with([](auto& f) { f.money = 299; }), "你持有的Kiv币不足。", false},
      {"added days only are paid for",
       with([](auto& f) { f.modify = true, f.current_days = 25, f.money = 50; }), nullptr, false},
      {"another category", with([](auto& f) { f.category = 5; }), "聊天室无法创建在此类别下。", true},
      {"a modify keeps its category",
       with([](auto& f) { f.modify = true, f.current_days = 30, f.category = 5; }), nullptr, false},
  };
  SetAppType(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = CheckRoomRequest(c.fields);
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << refusal->text;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, c.refusal);
    EXPECT_EQ(refusal->message_window, c.message_window);
  }
}

TEST(RoomRequest, APriceWithAbateIsThePriceInHundredsTimesThePercentageIn64Bits) {
  EXPECT_EQ(RoomPricePerDay(1000, 80, false), 1000u);
  EXPECT_EQ(RoomPricePerDay(1099, 80, true), 800u);
  EXPECT_EQ(RoomPricePerDay(0xFFFFFFFF, 0xFFFFFFFF, true), 42949672ull * 0xFFFFFFFFull);
}

}  // namespace
}  // namespace kiv::room_lobby
