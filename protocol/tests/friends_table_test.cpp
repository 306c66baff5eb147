// The friend messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/friends.h"
#include "table.h"

namespace kiv::friend_wire {
namespace {

using table::Layout;

Layout<TAddFriend> AddFriend() {
  using T = TAddFriend;
  return {"0x10004 add friend", 0x10004, 328,
          {KIV_NUM(T, kind, 4, 1), KIV_NUM(T, target, 5, 4), KIV_NUM(T, sender, 9, 4), KIV_ADDR(T, server, 13),
           KIV_STR(T, nickname, 31, 41), KIV_STR(T, text, 72, 256)},
          BuildAddFriend, ReadAddFriend};
}

Layout<TConnect> Connect() {
  using T = TConnect;
  return {"0x10005 connect", 0x10005, 49,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, sender, 8, 4), KIV_ADDR(T, own, 12), KIV_ADDR(T, server, 30),
           KIV_NUM(T, state, 48, 1)},
          BuildConnect, ReadConnect};
}

Layout<TInvite> Invite() {
  using T = TInvite;
  return {"0x10006 room invitation", 0x10006, 17,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, kind, 8, 1), KIV_NUM(T, room, 9, 4), KIV_NUM(T, sender, 13, 4)},
          BuildInvite, ReadInvite};
}

Layout<TPhotoRequest> PhotoRequest() {
  using T = TPhotoRequest;
  return {"0x30021 photo request", 0x30021, 13,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, requester, 8, 4), KIV_NUM(T, kind, 12, 1)},
          BuildPhotoRequest, ReadPhotoRequest};
}

Layout<TGroupOperation> GroupOperation() {
  using T = TGroupOperation;
  return {"0x30018 group operation", 0x30018, 58,
          {KIV_NUM(T, own_code, 4, 4), KIV_NUM(T, operation, 8, 1), KIV_NUM(T, friend_code, 9, 4),
           KIV_STR(T, name, 13, 41), KIV_NUM(T, group, 54, 4)},
          BuildGroupOperation, ReadGroupOperation};
}

Layout<TPhoto> Photo() {
  using T = TPhoto;
  Layout<T> l{"0x10007 photo", 0x10007, 16,
              {KIV_NUM(T, target, 4, 4), KIV_NUM(T, sender, 8, 4), KIV_SIZE(T, bytes, 12, 5)},
              BuildPhoto, ReadPhoto, Bytes{'G', 'I', 'F', '8', '9'}};
  l.attach = [](T& m, std::span<const std::uint8_t> p) { m.bytes = p; };
  return l;
}

TEST(FriendsTableTest, BuildersWriteEachFieldAtItsOffsetAndNowhereElse) {
  table::CheckBuilder(AddFriend());
  table::CheckBuilder(Connect());
  table::CheckBuilder(Invite());
  table::CheckBuilder(PhotoRequest());
  table::CheckBuilder(GroupOperation());
  table::CheckBuilder(Photo());
}

TEST(FriendsTableTest, ReadersTakeEachFieldFromItsOffsetAndRefuseShortMessages) {
  table::CheckReader(AddFriend());
  table::CheckReader(Connect());
  table::CheckReader(Invite());
  table::CheckReader(PhotoRequest());
  table::CheckReader(GroupOperation());
  table::CheckReader(Photo());
}

// The lists are read entry by entry by their users; their headers and entries are pinned here.
TEST(FriendsTableTest, ListHeadersAndEntriesSitWhereTheLayoutPutsThem) {
  struct Row {
    const char* what;
    std::size_t constant;
    std::size_t offset;
  };
  const Row rows[] = {
      {"0x10003 target", state::kTarget, 4},         {"0x10003 state", state::kState, 8},
      {"0x10003 user type", state::kUserType, 9},    {"0x10003 camera", state::kCamera, 10},
      {"0x10003 sender", state::kSender, 11},        {"0x10003 signature", state::kSignature, 15},
      {"0x10003 reply wanted", state::kReplyWanted, 271}, {"0x10003 photo size", state::kPhotoSize, 272},
      {"0x10003 own address", state::kOwnAddress, 276},   {"0x10003 server", state::kServer, 294},
      {"0x10003 size", state::kSize, 312},
      {"0x30005 header", groups::kHeaderSize, 9},    {"0x30005 count", groups::kCount, 8},
      {"0x30005 entry", groups::kEntrySize, 45},     {"0x30005 name", groups::kName, 4},
      {"0x30006 header", online::kHeaderSize, 10},   {"0x30006 count", online::kCount, 8},
      {"0x30006 entry", online::kEntrySize, 43},     {"0x30006 own address", online::kOwnAddress, 4},
      {"0x30006 state", online::kState, 22},         {"0x30006 camera", online::kCamera, 23},
      {"0x30006 user type", online::kUserType, 24},  {"0x30006 server", online::kServer, 25},
      {"0x30008 size", search::kSize, 78},           {"0x30008 user", search::kUser, 4},
      {"0x30008 nickname", search::kNickname, 8},    {"0x30008 own code", search::kOwnCode, 49},
      {"0x30008 city", search::kCity, 54},           {"0x30008 camera only", search::kCameraOnly, 75},
      {"0x30008 online only", search::kOnlineOnly, 76}, {"0x30008 sex", search::kSex, 77},
      {"0x30009 header", search_result::kHeaderSize, 13}, {"0x30009 online users", search_result::kOnlineUsers, 9},
      {"0x30012 subject", profile_request::kSubject, 4}, {"0x30012 requester", profile_request::kRequester, 8},
      {"0x30012 purpose", profile_request::kPurpose, 12},
      {"0x30013 size", profile::kSize, 558},         {"0x30013 nickname", profile::kNickname, 13},
      {"0x30013 own address", profile::kOwnAddress, 243}, {"0x30013 state", profile::kState, 261},
      {"0x30013 level points", profile::kLevelPoints, 263}, {"0x30013 introduction", profile::kIntroduction, 275},
      {"0x30016 size", list_request::kSize, 8},      {"0x30016 own code", list_request::kOwnCode, 4},
      {"0x30017 header", list::kHeaderSize, 10},     {"0x30017 entry", list::kEntrySize, 86},
      {"0x30017 face", list::kFace, 45},             {"0x30017 state", list::kState, 46},
      {"0x30017 own address", list::kOwnAddress, 47}, {"0x30017 group", list::kGroup, 65},
      {"0x30017 camera", list::kCamera, 66},         {"0x30017 user type", list::kUserType, 67},
      {"0x30017 server", list::kServer, 68},
      {"0x30024 size", group_result::kSize, 59},     {"0x30024 operation", group_result::kOperation, 9},
      {"0x30024 group", group_result::kGroup, 10},   {"0x30024 name", group_result::kName, 14},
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
