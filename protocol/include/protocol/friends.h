// The friend messages between clients and between a client and its home server: codes, sizes,
// field offsets, and typed readers and builders. Offsets count from the start of the message, code
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/wire.h"
#include "protocol/home.h"

namespace kiv::friend_wire {

inline constexpr std::uint32_t kChatText = 0x10001;
inline constexpr std::uint32_t kUserState = 0x10003;
inline constexpr std::uint32_t kAddFriend = 0x10004;
inline constexpr std::uint32_t kConnect = 0x10005;
inline constexpr std::uint32_t kInvite = 0x10006;
inline constexpr std::uint32_t kPhoto = 0x10007;
inline constexpr std::uint32_t kGroups = 0x30005;
inline constexpr std::uint32_t kOnline = 0x30006;
inline constexpr std::uint32_t kSearch = 0x30008;
inline constexpr std::uint32_t kSearchResult = 0x30009;
inline constexpr std::uint32_t kProfileRequest = 0x30012;
inline constexpr std::uint32_t kProfile = 0x30013;
inline constexpr std::uint32_t kListRequest = 0x30016;
inline constexpr std::uint32_t kList = 0x30017;
inline constexpr std::uint32_t kGroupOperation = 0x30018;
inline constexpr std::uint32_t kPhotoRequest = 0x30021;
inline constexpr std::uint32_t kGroupResult = 0x30024;

// Friend states and the reserved groups.
inline constexpr std::uint8_t kOffline = 0, kOnlineState = 1, kInvisible = 2;
inline constexpr std::uint32_t kDefaultGroup = 1, kBlockGroup = 3, kFirstUserGroup = 4;
inline constexpr std::size_t kMaxUserGroups = 10;  // besides groups 1 and 3 (12 in all, with group 2)
inline constexpr std::size_t kGroupNameLen = 40;

// 0x10004 friend request and answers (328 bytes).
namespace add {
inline constexpr std::size_t kSize = 328;
inline constexpr std::size_t kKind = 4;
inline constexpr std::size_t kTarget = 5;
inline constexpr std::size_t kSender = 9;
inline constexpr std::size_t kServer = 13;    // address: string[15] + u16 port at 29
inline constexpr std::size_t kNickname = 31;  // string[40]
inline constexpr std::size_t kText = 72;      // string[255]
enum Kind : std::uint8_t {
  kRequest = 2,
  kAdded = 3,
  kRefused = 4,
  kRequestSent = 5,
  kAlreadyFriends = 6,
  kDelete = 8,
  kDeleted = 9,
};
}  // namespace add

// 0x10003 user state (312 bytes): shared with the main program's own state.
namespace state = proto::user_state;

// 0x10005 connect request (49 bytes).
namespace connect {
inline constexpr std::size_t kSize = 49;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kSender = 8;
inline constexpr std::size_t kOwnAddress = 12;
inline constexpr std::size_t kServer = 30;
inline constexpr std::size_t kState = 48;
}  // namespace connect

// 0x10006 room invitation (17 bytes).
namespace invite {
inline constexpr std::size_t kSize = 17;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kKind = 8;
inline constexpr std::size_t kRoom = 9;
inline constexpr std::size_t kSender = 13;
enum Kind : std::uint8_t { kInvite = 1, kRefused = 2, kAccepted = 3 };
}  // namespace invite

// The friend messages a home server hands on (0x10003, 0x10005, 0x10006) all name the friend at 4.
inline constexpr std::size_t kRelayTarget = 4;
static_assert(state::kTarget == kRelayTarget && connect::kTarget == kRelayTarget && invite::kTarget == kRelayTarget);

// 0x10007 custom photo: 16-byte header, then the photo's bytes; on channel 25.
namespace photo {
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kSender = 8;
inline constexpr std::size_t kSizeField = 12;
inline constexpr std::uint32_t kMaxBytes = 8u << 20;
inline constexpr std::uint8_t kChannel = 25;
}  // namespace photo

// 0x30021 photo request (13 bytes).
namespace photo_request {
inline constexpr std::size_t kSize = 13;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kRequester = 8;
inline constexpr std::size_t kKind = 12;
inline constexpr std::uint8_t kCustomPhoto = 1;
}  // namespace photo_request

// 0x30005 groups: 9-byte header, then entries of 45 bytes.
namespace groups {
inline constexpr std::size_t kHeaderSize = 9;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kCount = 8;  // u8
inline constexpr std::size_t kEntrySize = 45;
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kName = 4;  // string[40]
}  // namespace groups

// 0x30006 online friends: 10-byte header, then entries of 43 bytes.
namespace online {
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kCount = 8;  // u16
inline constexpr std::size_t kEntrySize = 43;
inline constexpr std::size_t kUser = 0;
inline constexpr std::size_t kOwnAddress = 4;
inline constexpr std::size_t kState = 22;
inline constexpr std::size_t kCamera = 23;
inline constexpr std::size_t kUserType = 24;
inline constexpr std::size_t kServer = 25;
}  // namespace online

// 0x30008 search (78 bytes).
namespace search {
inline constexpr std::size_t kSize = 78;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kNickname = 8;  // string[40]
inline constexpr std::size_t kOwnCode = 49;
inline constexpr std::size_t kCity = 54;  // string[20]
inline constexpr std::size_t kCameraOnly = 75;
inline constexpr std::size_t kOnlineOnly = 76;
inline constexpr std::size_t kSex = 77;  // 0 any, 1 male, 2 female
inline constexpr std::size_t kPageSize = 10;
}  // namespace search

// 0x30009 search results: 13-byte header, then TSearch_FriendInfo records of 111 bytes.
namespace search_result {
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kCount = 8;  // u8
inline constexpr std::size_t kOnlineUsers = 9;
inline constexpr std::size_t kEntrySize = 111;
inline constexpr std::size_t kUser = 0;
inline constexpr std::size_t kNickname = 4;  // string[40]
inline constexpr std::size_t kSex = 45;
inline constexpr std::size_t kAge = 46;
inline constexpr std::size_t kFace = 47;
inline constexpr std::size_t kOnline = 48;
inline constexpr std::size_t kProvince = 49;  // string[20]
inline constexpr std::size_t kCity = 70;      // string[20]
inline constexpr std::size_t kCamera = 91;
inline constexpr std::size_t kVerifyMode = 92;
inline constexpr std::size_t kServer = 93;  // address
}  // namespace search_result

// 0x30012 profile request (13 bytes): shared with the main program's own request.
namespace profile_request = proto::profile_request;

// 0x30013 profile (558 bytes): shared with the main program's own profile.
namespace profile = proto::profile;

// 0x30016 friend-list request (8 bytes).
namespace list_request {
inline constexpr std::size_t kSize = 8;
inline constexpr std::size_t kOwnCode = 4;
}  // namespace list_request

// 0x30017 friend list: 10-byte header, then entries of 86 bytes.
namespace list {
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kCount = 8;  // u16
inline constexpr std::size_t kEntrySize = 86;
inline constexpr std::size_t kUser = 0;
inline constexpr std::size_t kNickname = 4;
inline constexpr std::size_t kFace = 45;
inline constexpr std::size_t kState = 46;
inline constexpr std::size_t kOwnAddress = 47;
inline constexpr std::size_t kGroup = 65;  // u8
inline constexpr std::size_t kCamera = 66;
inline constexpr std::size_t kUserType = 67;
inline constexpr std::size_t kServer = 68;
}  // namespace list

// 0x30018 group operation (58 bytes) and 0x30024 its result (59 bytes).
namespace group_op {
inline constexpr std::size_t kSize = 58;
inline constexpr std::size_t kOwnCode = 4;
inline constexpr std::size_t kOperation = 8;
inline constexpr std::size_t kFriend = 9;
inline constexpr std::size_t kName = 13;  // string[40]
inline constexpr std::size_t kGroup = 54;
enum Operation : std::uint8_t { kSave = 1, kDelete = 2, kMove = 3 };
}  // namespace group_op

namespace group_result {
inline constexpr std::size_t kSize = 59;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kOperation = 9;
inline constexpr std::size_t kGroup = 10;
inline constexpr std::size_t kName = 14;  // string[40]
inline constexpr std::size_t kFriend = 55;
}  // namespace group_result

// ---- typed messages ---------------------------------------------------------------------------------

// 0x10004.
struct TAddFriend {
  std::uint8_t kind = 0;
  std::uint32_t target = 0;
  std::uint32_t sender = 0;
  WireAddress server;
  std::string nickname;
  std::string text;
};
Bytes BuildAddFriend(const TAddFriend& m);
std::optional<TAddFriend> ReadAddFriend(std::span<const std::uint8_t> message);

// 0x10005.
struct TConnect {
  std::uint32_t target = 0;
  std::uint32_t sender = 0;
  WireAddress own;
  WireAddress server;
  std::uint8_t state = 0;
};
Bytes BuildConnect(const TConnect& m);
std::optional<TConnect> ReadConnect(std::span<const std::uint8_t> message);

// 0x10006.
struct TInvite {
  std::uint32_t target = 0;
  std::uint8_t kind = 0;
  std::uint32_t room = 0;
  std::uint32_t sender = 0;
};
Bytes BuildInvite(const TInvite& m);
std::optional<TInvite> ReadInvite(std::span<const std::uint8_t> message);

// 0x30021.
struct TPhotoRequest {
  std::uint32_t target = 0;
  std::uint32_t requester = 0;
  std::uint8_t kind = photo_request::kCustomPhoto;
};
Bytes BuildPhotoRequest(const TPhotoRequest& m);
std::optional<TPhotoRequest> ReadPhotoRequest(std::span<const std::uint8_t> message);

// 0x30018.
struct TGroupOperation {
  std::uint32_t own_code = 0;
  std::uint8_t operation = 0;
  std::uint32_t friend_code = 0;
  std::string name;
  std::uint32_t group = 0;
  std::uint8_t name_length = 0;  // the name's length byte as it arrived (read only): may exceed 40
};
Bytes BuildGroupOperation(const TGroupOperation& m);
std::optional<TGroupOperation> ReadGroupOperation(std::span<const std::uint8_t> message);

// 0x10007 header; the photo's bytes follow it and must be exactly as many as its size field says,
// and at most photo::kMaxBytes.
struct TPhoto {
  std::uint32_t target = 0;
  std::uint32_t sender = 0;
  std::span<const std::uint8_t> bytes;
};
Bytes BuildPhoto(const TPhoto& m);
std::optional<TPhoto> ReadPhoto(std::span<const std::uint8_t> message);

// 0x30016.
struct TListRequest {
  std::uint32_t own_code = 0;
};
Bytes BuildListRequest(const TListRequest& m);
std::optional<TListRequest> ReadListRequest(std::span<const std::uint8_t> message);

// 0x30008. Texts UTF-8.
struct TSearch {
  std::uint32_t user = 0;  // 0: any
  std::string nickname;    // string[40]
  std::uint32_t own_code = 0;
  std::string city;  // string[20]
  std::uint8_t camera_only = 0;
  std::uint8_t online_only = 0;
  std::uint8_t sex = 0;
};
Bytes BuildSearch(const TSearch& m);
std::optional<TSearch> ReadSearch(std::span<const std::uint8_t> message);

// 0x30024.
struct TGroupResult {
  std::uint32_t target = 0;
  std::uint8_t operation = 0;
  std::uint32_t group = 0;
  std::string name;  // string[40]
  std::uint32_t friend_code = 0;
};
Bytes BuildGroupResult(const TGroupResult& m);
std::optional<TGroupResult> ReadGroupResult(std::span<const std::uint8_t> message);

// The lists. Each builder writes as many entries as it is given; the caller bounds them (the count
// field is a u8 or a u16). Fields left empty are written as zeros.

// 0x30005: the user's own groups (above 3).
struct TGroupEntry {
  std::uint32_t id = 0;
  std::string name;  // string[40]
};
struct TGroups {
  std::uint32_t target = 0;
  std::vector<TGroupEntry> groups;  // at most 255
};
Bytes BuildGroups(const TGroups& m);

// 0x30006: the friends online at sign-in.
struct TOnlineEntry {
  std::uint32_t user = 0;
  WireAddress own;
  std::uint8_t state = 0;
  std::uint8_t camera = 0;
  std::uint8_t user_type = 0;
  WireAddress server;
};
struct TOnline {
  std::uint32_t target = 0;
  std::vector<TOnlineEntry> friends;  // at most 65535
};
Bytes BuildOnline(const TOnline& m);

// 0x30017: every friendship.
struct TListEntry {
  std::uint32_t user = 0;
  std::string nickname;  // string[40]
  std::uint8_t face = 0;
  std::uint8_t state = 0;
  WireAddress own;
  std::uint8_t group = 0;
  std::uint8_t camera = 0;
  std::uint8_t user_type = 0;
  WireAddress server;
};
struct TFriendList {
  std::uint32_t target = 0;
  std::vector<TListEntry> friends;  // at most 65535
};
Bytes BuildFriendList(const TFriendList& m);

// 0x30009: one page of search hits.
struct TSearchEntry {
  std::uint32_t user = 0;
  std::string nickname;  // string[40]
  std::uint8_t sex = 0;
  std::uint8_t age = 0;
  std::uint8_t face = 0;
  std::uint8_t online = 0;
  std::string province;  // string[20]
  std::string city;      // string[20]
  std::uint8_t camera = 0;
  std::uint8_t verify_mode = 0;
  WireAddress server;
};
struct TSearchResult {
  std::uint32_t target = 0;
  std::uint32_t online_users = 0;
  std::vector<TSearchEntry> hits;  // at most 255
};
Bytes BuildSearchResult(const TSearchResult& m);

}  // namespace kiv::friend_wire
