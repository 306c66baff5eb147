// The friend messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/friends.h"
#include "table.h"

namespace kiv::friend_wire {
namespace {

using table::Layout;

Layout<TAddFriend> AddFriend() {
  using T = TAddFriend;
  return {"0x10004 add friend",
          0x10004,
          328,
          {KIV_NUM(T, kind, 4, 1), KIV_NUM(T, target, 5, 4), KIV_NUM(T, sender, 9, 4),
           KIV_ADDR(T, server, 13), KIV_STR(T, nickname, 31, 41), KIV_STR(T, text, 72, 256)},
          BuildAddFriend,
          ReadAddFriend};
}

Layout<TConnect> Connect() {
  using T = TConnect;
  return {"0x10005 connect",
          0x10005,
          49,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, sender, 8, 4), KIV_ADDR(T, own, 12), KIV_ADDR(T, server, 30),
           KIV_NUM(T, state, 48, 1)},
          BuildConnect,
          ReadConnect};
}

Layout<TInvite> Invite() {
  using T = TInvite;
  return {
      "0x10006 room invitation",
      0x10006,
      17,
      {KIV_NUM(T, target, 4, 4), KIV_NUM(T, kind, 8, 1), KIV_NUM(T, room, 9, 4), KIV_NUM(T, sender, 13, 4)},
      BuildInvite,
      ReadInvite};
}

Layout<TPhotoRequest> PhotoRequest() {
  using T = TPhotoRequest;
  return {"0x30021 photo request",
          0x30021,
          13,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, requester, 8, 4), KIV_NUM(T, kind, 12, 1)},
          BuildPhotoRequest,
          ReadPhotoRequest};
}

Layout<TGroupOperation> GroupOperation() {
  using T = TGroupOperation;
  return {"0x30018 group operation",
          0x30018,
          58,
          {KIV_NUM(T, own_code, 4, 4), KIV_NUM(T, operation, 8, 1), KIV_NUM(T, friend_code, 9, 4),
           KIV_STR(T, name, 13, 41), KIV_NUM(T, group, 54, 4)},
          BuildGroupOperation,
          ReadGroupOperation};
}

Layout<TPhoto> Photo() {
  using T = TPhoto;
  Layout<T> l{"0x10007 photo",
              0x10007,
              16,
              {KIV_NUM(T, target, 4, 4), KIV_NUM(T, sender, 8, 4), KIV_SIZE(T, bytes, 12, 5)},
              BuildPhoto,
              ReadPhoto,
              Bytes{'G', 'I', 'F', '8', '9'}};
  l.attach = [](T& m, std::span<const std::uint8_t> p) { m.bytes = p; };
  return l;
}

Layout<TListRequest> ListRequest() {
  using T = TListRequest;
  return {"0x30016 list request",       0x30016,          8,
          {KIV_NUM(T, own_code, 4, 4)}, BuildListRequest, ReadListRequest};
}

Layout<TSearch> Search() {
  using T = TSearch;
  return {"0x30008 search",
          0x30008,
          78,
          {KIV_NUM(T, user, 4, 4), KIV_STR(T, nickname, 8, 41), KIV_NUM(T, own_code, 49, 4),
           KIV_STR(T, city, 54, 21), KIV_NUM(T, camera_only, 75, 1), KIV_NUM(T, online_only, 76, 1),
           KIV_NUM(T, sex, 77, 1)},
          BuildSearch,
          ReadSearch};
}

Layout<TGroupResult> GroupResult() {
  using T = TGroupResult;
  return {"0x30024 group result",
          0x30024,
          59,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, operation, 9, 1), KIV_NUM(T, group, 10, 4),
           KIV_STR(T, name, 14, 41), KIV_NUM(T, friend_code, 55, 4)},
          BuildGroupResult,
          ReadGroupResult};
}

// The lists, pinned with one entry: the header, the count, and the entry's fields at their offsets
// from the start of the message. Built only (the plug-in reads them entry by entry).
template <class T>
table::Field<T> Count(std::size_t offset, std::size_t width) {
  return {"count", offset, width, table::K::Derived, nullptr, nullptr, 1};
}

struct OneGroup : TGroups {
  OneGroup() { groups.resize(1); }
};
Layout<OneGroup> Groups() {
  using T = OneGroup;
  return {"0x30005 groups",
          0x30005,
          9 + 45,
          {KIV_NUM(T, target, 4, 4), Count<T>(8, 1), KIV_NUM(T, groups[0].id, 9, 4),
           KIV_STR(T, groups[0].name, 13, 41)},
          [](const T& m) { return BuildGroups(m); },
          nullptr};
}

struct OneOnline : TOnline {
  OneOnline() { friends.resize(1); }
};
Layout<OneOnline> Online() {
  using T = OneOnline;
  return {"0x30006 online",
          0x30006,
          10 + 43,
          {KIV_NUM(T, target, 4, 4), Count<T>(8, 2), KIV_NUM(T, friends[0].user, 10, 4),
           KIV_ADDR(T, friends[0].own, 14), KIV_NUM(T, friends[0].state, 32, 1),
           KIV_NUM(T, friends[0].camera, 33, 1), KIV_NUM(T, friends[0].user_type, 34, 1),
           KIV_ADDR(T, friends[0].server, 35)},
          [](const T& m) { return BuildOnline(m); },
          nullptr};
}

struct OneFriend : TFriendList {
  OneFriend() { friends.resize(1); }
};
Layout<OneFriend> FriendList() {
  using T = OneFriend;
  return {"0x30017 friend list",
          0x30017,
          10 + 86,
          {KIV_NUM(T, target, 4, 4), Count<T>(8, 2), KIV_NUM(T, friends[0].user, 10, 4),
           KIV_STR(T, friends[0].nickname, 14, 41), KIV_NUM(T, friends[0].face, 55, 1),
           KIV_NUM(T, friends[0].state, 56, 1), KIV_ADDR(T, friends[0].own, 57),
           KIV_NUM(T, friends[0].group, 75, 1), KIV_NUM(T, friends[0].camera, 76, 1),
           KIV_NUM(T, friends[0].user_type, 77, 1), KIV_ADDR(T, friends[0].server, 78)},
          [](const T& m) { return BuildFriendList(m); },
          nullptr};
}

struct OneHit : TSearchResult {
  OneHit() { hits.resize(1); }
};
Layout<OneHit> SearchResult() {
  using T = OneHit;
  return {"0x30009 search result",
          0x30009,
          13 + 111,
          {KIV_NUM(T, target, 4, 4), Count<T>(8, 1), KIV_NUM(T, online_users, 9, 4),
           KIV_NUM(T, hits[0].user, 13, 4), KIV_STR(T, hits[0].nickname, 17, 41),
           KIV_NUM(T, hits[0].sex, 58, 1), KIV_NUM(T, hits[0].age, 59, 1), KIV_NUM(T, hits[0].face, 60, 1),
           KIV_NUM(T, hits[0].online, 61, 1), KIV_STR(T, hits[0].province, 62, 21),
           KIV_STR(T, hits[0].city, 83, 21), KIV_NUM(T, hits[0].camera, 104, 1),
           KIV_NUM(T, hits[0].verify_mode, 105, 1), KIV_ADDR(T, hits[0].server, 106)},
          [](const T& m) { return BuildSearchResult(m); },
          nullptr};
}

TEST(FriendsTableTest, BuildersWriteEachFieldAtItsOffsetAndNowhereElse) {
  table::CheckBuilder(AddFriend());
  table::CheckBuilder(Connect());
  table::CheckBuilder(Invite());
  table::CheckBuilder(PhotoRequest());
  table::CheckBuilder(GroupOperation());
  table::CheckBuilder(Photo());
  table::CheckBuilder(ListRequest());
  table::CheckBuilder(Search());
  table::CheckBuilder(GroupResult());
  table::CheckBuilder(Groups());
  table::CheckBuilder(Online());
  table::CheckBuilder(FriendList());
  table::CheckBuilder(SearchResult());
}

TEST(FriendsTableTest, ReadersTakeEachFieldFromItsOffsetAndRefuseShortMessages) {
  table::CheckReader(AddFriend());
  table::CheckReader(Connect());
  table::CheckReader(Invite());
  table::CheckReader(PhotoRequest());
  table::CheckReader(GroupOperation());
  table::CheckReader(Photo());
  table::CheckReader(ListRequest());
  table::CheckReader(Search());
  table::CheckReader(GroupResult());
}

// Entries follow one another at the entry size, and the count says how many.
TEST(FriendsTableTest, ListsPutTheirSecondEntryOneEntryFurther) {
  const Bytes groups = BuildGroups({7, {{4, "a"}, {5, "b"}}});
  ASSERT_EQ(groups.size(), 9u + 2 * 45);
  EXPECT_EQ(groups[8], 2);
  EXPECT_EQ(LoadU32(groups.data() + 9 + 45), 5u);
  TOnline online{7, std::vector<TOnlineEntry>(2)};
  online.friends[1].user = 0x01020304;
  const Bytes o = BuildOnline(online);
  ASSERT_EQ(o.size(), 10u + 2 * 43);
  EXPECT_EQ(LoadU32(o.data() + 10 + 43), 0x01020304u);
  TFriendList list{7, std::vector<TListEntry>(300)};
  list.friends[299].group = 3;
  const Bytes l = BuildFriendList(list);
  ASSERT_EQ(l.size(), 10u + 300 * 86);
  EXPECT_EQ(l[8] | l[9] << 8, 300);  // a u16 count
  EXPECT_EQ(l[10 + 299 * 86 + 65], 3);
  TSearchResult hits{7, 9, std::vector<TSearchEntry>(2)};
  hits.hits[1].user = 42;
  const Bytes h = BuildSearchResult(hits);
  ASSERT_EQ(h.size(), 13u + 2 * 111);
  EXPECT_EQ(LoadU32(h.data() + 13 + 111), 42u);
}

// The role refuses a group name whose length byte claims more than the field holds; the reader
// keeps that byte as it arrived.
TEST(FriendsTableTest, GroupOperationKeepsTheNameLengthByteAsItArrived) {
  Bytes m = BuildGroupOperation({1, 1, 0, "abc", 4});
  EXPECT_EQ(ReadGroupOperation(m)->name_length, 3);
  m[13] = 41;
  EXPECT_EQ(ReadGroupOperation(m)->name_length, 41);
}

// The lists are read entry by entry by their users; their headers and entries are pinned here.
TEST(FriendsTableTest, ListHeadersAndEntriesSitWhereTheLayoutPutsThem) {
  struct Row {
    const char* what;
    std::size_t constant;
    std::size_t offset;
  };
  const Row rows[] = {
      {"0x10003 target", state::kTarget, 4},
      {"0x10003 state", state::kState, 8},
      {"0x10003 user type", state::kUserType, 9},
      {"0x10003 camera", state::kCamera, 10},
      {"0x10003 sender", state::kSender, 11},
      {"0x10003 signature", state::kSignature, 15},
      {"0x10003 reply wanted", state::kReplyWanted, 271},
      {"0x10003 photo size", state::kPhotoSize, 272},
      {"0x10003 own address", state::kOwnAddress, 276},
      {"0x10003 server", state::kServer, 294},
      {"0x10003 size", state::kSize, 312},
      {"0x30005 header", groups::kHeaderSize, 9},
      {"0x30005 count", groups::kCount, 8},
      {"0x30005 entry", groups::kEntrySize, 45},
      {"0x30005 name", groups::kName, 4},
      {"0x30006 header", online::kHeaderSize, 10},
      {"0x30006 count", online::kCount, 8},
      {"0x30006 entry", online::kEntrySize, 43},
      {"0x30006 own address", online::kOwnAddress, 4},
      {"0x30006 state", online::kState, 22},
      {"0x30006 camera", online::kCamera, 23},
      {"0x30006 user type", online::kUserType, 24},
      {"0x30006 server", online::kServer, 25},
      {"0x30008 size", search::kSize, 78},
      {"0x30008 user", search::kUser, 4},
      {"0x30008 nickname", search::kNickname, 8},
      {"0x30008 own code", search::kOwnCode, 49},
      {"0x30008 city", search::kCity, 54},
      {"0x30008 camera only", search::kCameraOnly, 75},
      {"0x30008 online only", search::kOnlineOnly, 76},
      {"0x30008 sex", search::kSex, 77},
      {"0x30009 header", search_result::kHeaderSize, 13},
      {"0x30009 online users", search_result::kOnlineUsers, 9},
      {"0x30012 subject", profile_request::kSubject, 4},
      {"0x30012 requester", profile_request::kRequester, 8},
      {"0x30012 purpose", profile_request::kPurpose, 12},
      {"0x30013 size", profile::kSize, 558},
      {"0x30013 nickname", profile::kNickname, 13},
      {"0x30013 own address", profile::kOwnAddress, 243},
      {"0x30013 state", profile::kState, 261},
      {"0x30013 level points", profile::kLevelPoints, 263},
      {"0x30013 introduction", profile::kIntroduction, 275},
      {"0x30016 size", list_request::kSize, 8},
      {"0x30016 own code", list_request::kOwnCode, 4},
      {"0x30017 header", list::kHeaderSize, 10},
      {"0x30017 entry", list::kEntrySize, 86},
      {"0x30017 face", list::kFace, 45},
      {"0x30017 state", list::kState, 46},
      {"0x30017 own address", list::kOwnAddress, 47},
      {"0x30017 group", list::kGroup, 65},
      {"0x30017 camera", list::kCamera, 66},
      {"0x30017 user type", list::kUserType, 67},
      {"0x30017 server", list::kServer, 68},
      {"0x30024 size", group_result::kSize, 59},
      {"0x30024 operation", group_result::kOperation, 9},
      {"0x30024 group", group_result::kGroup, 10},
      {"0x30024 name", group_result::kName, 14},
      {"0x30024 friend", group_result::kFriend, 55},
  };
  for (const Row& r : rows) EXPECT_EQ(r.constant, r.offset) << r.what;
}

TEST(FriendsTableTest, PhotoSizeFieldMustMatchTheBytesAndStayBounded) {
  const Bytes photo = {1, 2, 3};
  Bytes m = BuildPhoto({7, 8, photo});
  EXPECT_TRUE(ReadPhoto(m));
  m.push_back(0);  // one byte more than the size field says
  EXPECT_FALSE(ReadPhoto(m));
  Bytes huge(photo::kHeaderSize, 0);
  StoreU32(huge.data(), kPhoto);
  StoreU32(huge.data() + 12, photo::kMaxBytes + 1);
  EXPECT_FALSE(ReadPhoto(huge));
}

}  // namespace
}  // namespace kiv::friend_wire
