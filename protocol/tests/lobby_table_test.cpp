// The lobby and room messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/lobby.h"
#include "protocol/room.h"
#include "protocol/room_media.h"
#include "table.h"

namespace kiv::lobby_wire {
namespace {

using table::Layout;

Layout<TEnter> Enter() {
  using T = TEnter;
  return {"0x50016 enter",
          0x50016,
          150,
          {KIV_NUM(T, room, 4, 4), KIV_NUM(T, user, 8, 4), KIV_STR(T, nickname, 12, 41),
           KIV_NUM(T, face, 53, 1), KIV_NUM(T, camera, 54, 1), KIV_STR(T, password, 55, 41),
           KIV_STR(T, password_digest, 96, 21), KIV_STR(T, machine_digest, 117, 33)},
          BuildEnter,
          ReadEnter};
}

Layout<TEnterReply> EnterReply() {
  using T = TEnterReply;
  return {"0x50017 enter reply",
          0x50017,
          213,
          {KIV_NUM(T, type, 4, 1), KIV_NUM(T, result, 9, 1), KIV_NUM(T, room, 10, 4),
           KIV_ADDR(T, server, 158), KIV_ADDR(T, second_server, 176), KIV_NUM(T, flag, 195, 1)},
          BuildEnterReply,
          ReadEnterReply};
}

Layout<TSearch> Search() {
  using T = TSearch;
  return {"0x50006 search",
          0x50006,
          66,
          {KIV_NUM(T, user, 4, 4), KIV_NUM(T, kind, 8, 1), KIV_NUM(T, room, 9, 4), KIV_STR(T, name, 13, 41),
           KIV_NUM(T, owner, 54, 4), KIV_NUM(T, page, 58, 4), KIV_NUM(T, category, 62, 4)},
          BuildSearch,
          ReadSearch};
}

// Lists are pinned with one entry: the header, the count, and the entry's fields at their offsets
// from the start of the message.
template <class T>
table::Field<T> Count(std::size_t offset, std::size_t width) {
  return {"count", offset, width, table::K::Derived, nullptr, nullptr, 1};
}
// A field the layout needs at one non-zero value (the kind that selects a reply's body).
template <class T>
table::Field<T> Fixed(table::Field<T> f, std::uint32_t value) {
  f.fixed = value;
  return f;
}

struct OneRoom : TSearchResult {
  OneRoom() { rooms.resize(1); }
};
Layout<OneRoom> SearchResult() {
  using T = OneRoom;
  return {"0x50007 search result",
          0x50007,
          25 + 259,
          {KIV_NUM(T, people, 4, 4), KIV_NUM(T, user, 8, 4), KIV_NUM(T, kind, 12, 1),
           KIV_NUM(T, category, 13, 4), KIV_NUM(T, pages, 17, 2), KIV_NUM(T, page, 19, 2),
           KIV_NUM(T, matches, 21, 2), Count<T>(23, 2), KIV_NUM(T, rooms[0].room, 25, 4),
           KIV_STR(T, rooms[0].name, 29, 41), KIV_NUM(T, rooms[0].max_members, 70, 2),
           KIV_NUM(T, rooms[0].members, 72, 2), KIV_NUM(T, rooms[0].owner, 74, 4),
           KIV_NUM(T, rooms[0].has_password, 78, 1), KIV_NUM(T, rooms[0].open_flag, 79, 1),
           KIV_NUM(T, rooms[0].room_kind, 80, 1), KIV_NUM(T, rooms[0].highlight, 81, 1),
           KIV_STR(T, rooms[0].image, 82, 101), KIV_STR(T, rooms[0].description, 183, 101)},
          [](const T& m) { return BuildSearchResult(m); },
          table::OneEntry<T>(ReadSearchResult, &TSearchResult::rooms)};
}

Layout<TCreate> Create() {
  using T = TCreate;
  return {
      "0x50008 create",
      0x50008,
      227,
      {KIV_NUM(T, room_kind, 4, 1), KIV_NUM(T, modify, 5, 1), KIV_STR(T, name, 6, 41),
       KIV_NUM(T, category, 47, 1), KIV_NUM(T, subcategory, 48, 1), KIV_NUM(T, max_members, 49, 2),
       KIV_NUM(T, open_days, 51, 2), KIV_NUM(T, max_speakers, 53, 1), KIV_STR(T, password, 54, 21),
       KIV_STR(T, description, 75, 101), KIV_NUM(T, room, 176, 4), KIV_NUM(T, open_flag, 180, 1),
       KIV_NUM(T, user, 181, 4), KIV_STR(T, password_digest, 185, 21), KIV_STR(T, machine_digest, 206, 21)},
      BuildCreate,
      ReadCreate};
}

Layout<TCreateResult> CreateResult() {
  using T = TCreateResult;
  return {"0x50009 create result",
          0x50009,
          30,
          {KIV_NUM(T, user, 4, 4), KIV_NUM(T, result, 8, 1), KIV_NUM(T, modified, 9, 1),
           KIV_NUM(T, room, 10, 4), KIV_F64(T, rent_start, 14)},
          BuildCreateResult,
          ReadCreateResult};
}

Layout<TRoomListRequest> RoomListRequest() {
  using T = TRoomListRequest;
  return {"0x50010 room list",
          0x50010,
          72,
          {KIV_NUM(T, user, 4, 4), KIV_NUM(T, room, 8, 4), KIV_NUM(T, kind, 12, 1)},
          BuildRoomListRequest,
          ReadRoomListRequest};
}

struct OneListed : TRoomListReply {
  OneListed() { rooms.resize(1); }
};
Layout<OneListed> RoomList() {
  using T = OneListed;
  // Kind 0 (the byte at 13 stays zero, which the builder check sees).
  return {"0x50011 my rooms",
          0x50011,
          14 + 47,
          {KIV_NUM(T, user, 4, 4), Count<T>(12, 1), KIV_NUM(T, rooms[0].room, 14, 4),
           KIV_STR(T, rooms[0].name, 18, 41), KIV_NUM(T, rooms[0].group, 59, 1),
           KIV_NUM(T, rooms[0].open_flag, 60, 1)},
          [](const T& m) { return BuildRoomListReply(m); },
          table::OneEntry<T>(ReadRoomListReply, &TRoomListReply::rooms)};
}

Layout<TRoomListReply> RoomDetails() {
  using T = TRoomListReply;
  return {"0x50011 details",
          0x50011,
          14 + 171,
          {KIV_NUM(T, user, 4, 4), Fixed(KIV_NUM(T, kind, 13, 1), 2), KIV_NUM(T, details.room, 14, 4),
           KIV_STR(T, details.name, 18, 41), KIV_NUM(T, details.category, 59, 2),
           KIV_NUM(T, details.subcategory, 61, 2), KIV_NUM(T, details.max_members, 63, 2),
           KIV_NUM(T, details.max_speakers, 65, 1), KIV_NUM(T, details.owner, 66, 4),
           KIV_STR(T, details.description, 70, 101), KIV_F64(T, details.rent_start, 171),
           KIV_NUM(T, details.open_days, 179, 2), KIV_NUM(T, details.open_flag, 181, 1),
           KIV_NUM(T, details.room_kind, 182, 1), KIV_NUM(T, details.highlight, 183, 1),
           KIV_NUM(T, details.parking_spaces, 184, 1)},
          BuildRoomListReply,
          ReadRoomListReply};
}

Layout<TCollection> Collection() {
  using T = TCollection;
  return {"0x50012 collection",
          0x50012,
          59,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, room, 8, 4), KIV_NUM(T, user, 12, 4), KIV_NUM(T, kind, 16, 1),
           KIV_STR(T, password_digest, 17, 21), KIV_STR(T, machine_digest, 38, 21)},
          BuildCollection,
          ReadCollection};
}

Layout<TCollectionResult> CollectionResult() {
  using T = TCollectionResult;
  return {
      "0x50013 collection result",
      0x50013,
      18,
      {KIV_NUM(T, target, 4, 4), KIV_NUM(T, result, 8, 1), KIV_NUM(T, kind, 9, 1), KIV_NUM(T, room, 10, 4)},
      BuildCollectionResult,
      ReadCollectionResult};
}

Layout<TManagersRequest> ManagersRequest() {
  using T = TManagersRequest;
  return {
      "0x50024 managers", 0x50024, 79, {KIV_NUM(T, room, 5, 4), KIV_NUM(T, user, 9, 4)}, BuildManagersRequest,
      ReadManagersRequest};
}

struct OneManager : TManagersReply {
  OneManager() { users.resize(1); }
};
Layout<OneManager> ManagersReply() {
  using T = OneManager;
  return {"0x50025 managers reply",
          0x50025,
          9 + 4,
          {KIV_NUM(T, kind, 4, 1), Count<T>(5, 4), KIV_NUM(T, users[0], 9, 4)},
          [](const T& m) { return BuildManagersReply(m); },
          table::OneEntry<T>(ReadManagersReply, &TManagersReply::users)};
}

Layout<TRoomSetup> RoomSetup() {
  using T = TRoomSetup;
  return {"0x50060 room setup",
          0x50060,
          644,
          {KIV_NUM(T, type, 4, 1), KIV_NUM(T, user, 5, 4), KIV_NUM(T, room, 9, 4), KIV_NUM(T, opaque, 13, 4),
           KIV_STR(T, background, 17, 256), KIV_NUM(T, background_mode, 273, 1),
           KIV_STR(T, welcome, 274, 201), KIV_NUM(T, public_chat, 475, 1),
           KIV_STR(T, password_digest, 476, 41), KIV_STR(T, machine_digest, 517, 21),
           KIV_NUM(T, deputy, 538, 4), KIV_NUM(T, managers_unblock, 542, 1), KIV_STR(T, icon, 543, 101)},
          BuildRoomSetup,
          ReadRoomSetup};
}

struct OneCategory : TCategories {
  OneCategory() { categories.resize(1); }
};
Layout<OneCategory> Categories() {
  using T = OneCategory;
  return {"0x50070 categories",
          0x50070,
          12 + 133,
          {KIV_NUM(T, people, 4, 4), Count<T>(8, 4), KIV_NUM(T, categories[0].id, 12, 2),
           KIV_NUM(T, categories[0].parent, 14, 2), KIV_STR(T, categories[0].name, 16, 21),
           KIV_NUM(T, categories[0].people, 37, 4), KIV_NUM(T, categories[0].kind, 41, 1),
           KIV_STR(T, categories[0].parameter, 42, 101), KIV_NUM(T, categories[0].kept, 143, 2)},
          [](const T& m) { return BuildCategories(m); },
          table::OneEntry<T>(ReadCategories, &TCategories::categories)};
}

TEST(LobbyTableTest, BuildersWriteEachFieldAtItsOffsetAndNowhereElse) {
  table::CheckBuilder(Enter());
  table::CheckBuilder(EnterReply());
  table::CheckBuilder(Search());
  table::CheckBuilder(SearchResult());
  table::CheckBuilder(Create());
  table::CheckBuilder(CreateResult());
  table::CheckBuilder(RoomListRequest());
  table::CheckBuilder(RoomList());
  table::CheckBuilder(RoomDetails());
  table::CheckBuilder(Collection());
  table::CheckBuilder(CollectionResult());
  table::CheckBuilder(ManagersRequest());
  table::CheckBuilder(ManagersReply());
  table::CheckBuilder(RoomSetup());
  table::CheckBuilder(Categories());
}

TEST(LobbyTableTest, ReadersTakeEachFieldFromItsOffsetAndRefuseShortMessages) {
  table::CheckReader(Enter());
  table::CheckReader(EnterReply());
  table::CheckReader(Search());
  table::CheckReader(SearchResult());
  table::CheckReader(Create());
  table::CheckReader(CreateResult());
  table::CheckReader(RoomListRequest());
  table::CheckReader(RoomList());
  table::CheckReader(RoomDetails());
  table::CheckReader(Collection());
  table::CheckReader(CollectionResult());
  table::CheckReader(ManagersRequest());
  table::CheckReader(ManagersReply());
  table::CheckReader(RoomSetup());
  table::CheckReader(Categories());
}

// A count that claims more entries than arrived gives nothing, never a partial or padded list; the
// second entry sits one entry further on.
TEST(LobbyTableTest, CountsAreCheckedAgainstWhatArrived) {
  TSearchResult found;
  found.rooms.resize(2);
  found.rooms[1].room = 4242;
  Bytes b = BuildSearchResult(found);
  ASSERT_EQ(b.size(), 25u + 2 * 259);
  EXPECT_EQ(LoadU32(b.data() + 25 + 259), 4242u);
  ASSERT_TRUE(ReadSearchResult(b));
  EXPECT_EQ(ReadSearchResult(b)->rooms[1].room, 4242u);
  b.pop_back();
  EXPECT_FALSE(ReadSearchResult(b));

  Bytes listed = BuildRoomListReply({7, 0, std::vector<TRoomListEntry>(3), {}});
  ASSERT_EQ(listed.size(), 14u + 3 * 47);
  listed[12] = 4;
  EXPECT_FALSE(ReadRoomListReply(listed));
  // Details need their whole record.
  Bytes details = BuildRoomListReply({7, 1, {}, {}});
  details.resize(14 + 170);
  EXPECT_FALSE(ReadRoomListReply(details));

  Bytes managers = BuildManagersReply({kListBlack, {1, 2, 3}});
  ASSERT_EQ(managers.size(), 9u + 12);
  StoreU32(managers.data() + 5, 0xFFFFFFFFu);
  EXPECT_FALSE(ReadManagersReply(managers));

  Bytes categories = BuildCategories({9, std::vector<TCategory>(2)});
  StoreU32(categories.data() + 8, 3);
  EXPECT_FALSE(ReadCategories(categories));
  StoreU32(categories.data() + 8, 0x7FFFFFFF);
  EXPECT_FALSE(ReadCategories(categories));

  EXPECT_TRUE(IsCategoriesRequest(BuildCategoriesRequest()));
  EXPECT_EQ(BuildCategoriesRequest(), (Bytes{0x70, 0x00, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The room and media groups have no readers yet; their sizes and offsets are pinned so the first
// user starts from the right layout.
TEST(LobbyTableTest, RoomAndMediaLayoutsMatchTheirTables) {
  namespace rw = room_wire;
  namespace mw = room_media_wire;
  struct Row {
    const char* what;
    std::size_t constant;
    std::size_t value;
  };
  const Row rows[] = {
      {"0x50017 room name", rw::enter_reply::kName, 14},
      {"0x50017 warning", rw::enter_reply::kWarningLevel, 194},
      {"0x50017 owner", rw::enter_reply::kOwner, 206},
      {"0x50017 parking", rw::enter_reply::kParkingSpaces, 212},
      {"0x50018 entry", rw::member_list::kEntrySize, 67},
      {"0x50018 role", rw::member_list::kRole, 66},
      {"0x50019 size", rw::member_enter_leave::kSize, 81},
      {"0x50019 phrase", rw::member_enter_leave::kPhrase, 80},
      {"0x50020 size", rw::member_state::kSize, 40},
      {"0x50020 extra", rw::member_state::kExtra, 39},
      {"0x50023 warning", rw::room_changed::kWarningLevel, 153},
      {"0x50030 length", rw::chat::kLength, 25},
      {"0x50026 header", mw::audio::kHeaderSize, 27},
      {"0x50026 sender", mw::audio::kSender, 19},
      {"0x50027 header", mw::video::kHeaderSize, 29},
      {"0x50027 height", mw::video::kHeight, 23},
      {"0x50029 port", mw::private_talk::kPort, 38},
      {"0x51000 size", mw::node_request::kSize, 14},
      {"0x51001 size", mw::node_state::kSize, 16},
  };
  for (const Row& r : rows) EXPECT_EQ(r.constant, r.value) << r.what;
}

}  // namespace
}  // namespace kiv::lobby_wire
