// The lobby messages between the room lobby plug-in and the lobby server (group 0x0005): codes,
// sizes, field offsets, and a typed reader and builder for each. Offsets count from the start of
// the message, code included; str[N] fields are N + 1 bytes. Readers take the received bytes and
// give nothing for a short message, a wrong code, or a count the message does not hold. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/wire.h"

namespace kiv::lobby_wire {

inline constexpr std::uint32_t kSearch = 0x50006;
inline constexpr std::uint32_t kSearchResult = 0x50007;
inline constexpr std::uint32_t kCreate = 0x50008;
inline constexpr std::uint32_t kCreateResult = 0x50009;
inline constexpr std::uint32_t kRoomList = 0x50010;
inline constexpr std::uint32_t kRoomListReply = 0x50011;
inline constexpr std::uint32_t kCollection = 0x50012;
inline constexpr std::uint32_t kCollectionResult = 0x50013;
inline constexpr std::uint32_t kEnter = 0x50016;
inline constexpr std::uint32_t kEnterReply = 0x50017;
inline constexpr std::uint32_t kManagers = 0x50024;
inline constexpr std::uint32_t kManagersReply = 0x50025;
inline constexpr std::uint32_t kRoomSetup = 0x50060;
inline constexpr std::uint32_t kCategories = 0x50070;

// 0x50006 search (66 bytes).
namespace search {
inline constexpr std::size_t kSize = 66;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kKind = 8;  // 0 a category page, 1 by number, 2 by owner, 3 by name
inline constexpr std::size_t kRoom = 9;
inline constexpr std::size_t kName = 13;  // str[40]
inline constexpr std::size_t kOwner = 54;
inline constexpr std::size_t kPage = 58;
inline constexpr std::size_t kCategory = 62;
}  // namespace search

// 0x50007 search result: 25-byte header, then entries of 259 bytes.
namespace search_result {
inline constexpr std::size_t kHeaderSize = 25;
inline constexpr std::size_t kEntrySize = 259;
inline constexpr std::size_t kPeople = 4;
inline constexpr std::size_t kUser = 8;
inline constexpr std::size_t kKind = 12;
inline constexpr std::size_t kCategory = 13;
inline constexpr std::size_t kPages = 17;    // u16
inline constexpr std::size_t kPage = 19;     // u16
inline constexpr std::size_t kMatches = 21;  // u16
inline constexpr std::size_t kCount = 23;    // u16
// Offsets within an entry.
inline constexpr std::size_t kRoom = 0;
inline constexpr std::size_t kName = 4;         // str[40]
inline constexpr std::size_t kMaxMembers = 45;  // u16
inline constexpr std::size_t kMembers = 47;     // u16
inline constexpr std::size_t kOwner = 49;
inline constexpr std::size_t kHasPassword = 53;
inline constexpr std::size_t kOpenFlag = 54;
inline constexpr std::size_t kRoomKind = 55;
inline constexpr std::size_t kHighlight = 56;
inline constexpr std::size_t kImage = 57;         // str[100]
inline constexpr std::size_t kDescription = 158;  // str[100]
}  // namespace search_result

// 0x50008 create or modify (227 bytes) and 0x50009 its result (30 bytes).
namespace create {
inline constexpr std::size_t kSize = 227;
inline constexpr std::size_t kRoomKind = 4;
inline constexpr std::size_t kModify = 5;
inline constexpr std::size_t kName = 6;  // str[40]
inline constexpr std::size_t kCategory = 47;
inline constexpr std::size_t kSubcategory = 48;
inline constexpr std::size_t kMaxMembers = 49;  // u16
inline constexpr std::size_t kOpenDays = 51;    // u16
inline constexpr std::size_t kMaxSpeakers = 53;
inline constexpr std::size_t kPassword = 54;     // str[20]
inline constexpr std::size_t kDescription = 75;  // str[100]
inline constexpr std::size_t kRoom = 176;
inline constexpr std::size_t kOpenFlag = 180;
inline constexpr std::size_t kUser = 181;
inline constexpr std::size_t kPasswordDigest = 185;  // str[20]
inline constexpr std::size_t kMachineDigest = 206;   // str[20]
}  // namespace create
namespace create_result {
inline constexpr std::size_t kSize = 30;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kResult = 8;
inline constexpr std::size_t kModified = 9;
inline constexpr std::size_t kRoom = 10;
inline constexpr std::size_t kRentStart = 14;  // f64
}  // namespace create_result

// 0x50010 list or details request (72 bytes) and 0x50011 its reply (14-byte header).
namespace room_list {
inline constexpr std::size_t kSize = 72;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kRoom = 8;
inline constexpr std::size_t kKind = 12;  // 0 my rooms, 1 details to view, 2 details to edit
}  // namespace room_list
namespace room_list_reply {
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kCount = 12;
inline constexpr std::size_t kKind = 13;
inline constexpr std::size_t kEntrySize = 47;     // kind 0: u32 room, str[40] name, u8 group, u8 open flag
inline constexpr std::size_t kDetailsSize = 171;  // kinds 1 and 2
// Offsets within a kind 0 entry.
inline constexpr std::size_t kEntryRoom = 0;
inline constexpr std::size_t kEntryName = 4;  // str[40]
inline constexpr std::size_t kEntryGroup = 45;
inline constexpr std::size_t kEntryOpenFlag = 46;
// Offsets within the details record.
inline constexpr std::size_t kRoom = 0;
inline constexpr std::size_t kName = 4;          // str[40]
inline constexpr std::size_t kCategory = 45;     // u16
inline constexpr std::size_t kSubcategory = 47;  // u16
inline constexpr std::size_t kMaxMembers = 49;   // u16
inline constexpr std::size_t kMaxSpeakers = 51;
inline constexpr std::size_t kOwner = 52;
inline constexpr std::size_t kDescription = 56;  // str[100]
inline constexpr std::size_t kRentStart = 157;   // f64
inline constexpr std::size_t kOpenDays = 165;    // u16
inline constexpr std::size_t kOpenFlag = 167;
inline constexpr std::size_t kRoomKind = 168;
inline constexpr std::size_t kHighlight = 169;
inline constexpr std::size_t kParkingSpaces = 170;
}  // namespace room_list_reply

// 0x50012 collection, administrator and black-list change (59 bytes) and 0x50013 result (18 bytes).
namespace collection {
inline constexpr std::size_t kSize = 59;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kRoom = 8;
inline constexpr std::size_t kUser = 12;
inline constexpr std::size_t kKind = 16;
inline constexpr std::size_t kPasswordDigest = 17;  // str[20]
inline constexpr std::size_t kMachineDigest = 38;   // str[20]
}  // namespace collection
namespace collection_result {
inline constexpr std::size_t kSize = 18;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kResult = 8;
inline constexpr std::size_t kKind = 9;
inline constexpr std::size_t kRoom = 10;
}  // namespace collection_result

// 0x50016 enter request (150 bytes): the room plug-in sends the same layout to the room server.
namespace enter {
inline constexpr std::size_t kSize = 150;
inline constexpr std::size_t kRoom = 4;
inline constexpr std::size_t kUser = 8;
inline constexpr std::size_t kNickname = 12;  // str[40]
inline constexpr std::size_t kFace = 53;
inline constexpr std::size_t kCamera = 54;
inline constexpr std::size_t kPassword = 55;        // str[40]
inline constexpr std::size_t kPasswordDigest = 96;  // str[20]
inline constexpr std::size_t kMachineDigest = 117;  // str[32]
}  // namespace enter

// 0x50017 enter reply (213 bytes); the lobby's has type byte 1, the room server's type byte 2.
namespace enter_reply {
inline constexpr std::size_t kSize = 213;
inline constexpr std::size_t kType = 4;
inline constexpr std::uint8_t kFromLobby = 1, kFromRoom = 2;
inline constexpr std::size_t kResult = 9;
inline constexpr std::size_t kRoom = 10;
inline constexpr std::size_t kServer = 158;        // str[15] + u16 port at 174
inline constexpr std::size_t kSecondServer = 176;  // str[15] + u16 port at 192
inline constexpr std::size_t kFlag = 195;
}  // namespace enter_reply

// 0x50024 administrators and black list request (79 bytes); 0x50025 reply: 9-byte header, u32 each.
namespace managers {
inline constexpr std::size_t kSize = 79;
inline constexpr std::size_t kRoom = 5;
inline constexpr std::size_t kUser = 9;
inline constexpr std::size_t kReplyHeaderSize = 9;
inline constexpr std::size_t kReplyKind = 4;
inline constexpr std::size_t kReplyCount = 5;
}  // namespace managers

// 0x50060 room setup (644 bytes both ways).
namespace room_setup {
inline constexpr std::size_t kSize = 644;
inline constexpr std::size_t kType = 4;  // a reply's result; 1 when the room server pushes it
inline constexpr std::size_t kUser = 5;
inline constexpr std::size_t kRoom = 9;
inline constexpr std::size_t kOpaque = 13;
inline constexpr std::size_t kBackground = 17;  // str[255]
inline constexpr std::size_t kBackgroundMode = 273;
inline constexpr std::size_t kWelcome = 274;  // str[200]
inline constexpr std::size_t kPublicChat = 475;
inline constexpr std::size_t kPasswordDigest = 476;  // str[40]
inline constexpr std::size_t kMachineDigest = 517;   // str[20]
inline constexpr std::size_t kDeputy = 538;
inline constexpr std::size_t kManagersUnblock = 542;
inline constexpr std::size_t kIcon = 543;  // str[100]
}  // namespace room_setup

// 0x50070 categories: the request is 12 bytes; the reply a 12-byte header, then 133 bytes each.
namespace categories {
inline constexpr std::size_t kRequestSize = 12;
inline constexpr std::size_t kReplyHeaderSize = 12;
inline constexpr std::size_t kPeople = 4;
inline constexpr std::size_t kCount = 8;
inline constexpr std::size_t kEntrySize = 133;
// Offsets within an entry (the TRoomCategory record).
inline constexpr std::size_t kId = 0;      // u16
inline constexpr std::size_t kParent = 2;  // u16, 0 for a top-level category
inline constexpr std::size_t kName = 4;    // str[20]
inline constexpr std::size_t kEntryPeople = 25;
inline constexpr std::size_t kKind = 29;       // 0 ordinary, 1 hot, 2 game, 3 web page
inline constexpr std::size_t kParameter = 30;  // str[100]
inline constexpr std::size_t kKept = 131;      // u16
// The most entries a reply holds: a count the reader takes at its word never exceeds it.
inline constexpr std::size_t kMaxEntries = 4096;
}  // namespace categories

// Room groups of the lobby plug-in's panel, as the list reply and the per-user file number them.
inline constexpr std::uint8_t kGroupCreated = 1, kGroupFavourite = 2, kGroupVisited = 3;
// Open flags.
inline constexpr std::uint8_t kRoomOpen = 1, kRoomClosed = 2;
// Search kinds.
inline constexpr std::uint8_t kSearchCategory = 0, kSearchNumber = 1, kSearchOwner = 2, kSearchName = 3;
// Collection kinds (0x50012).
inline constexpr std::uint8_t kCollect = 0, kUncollect = 1, kAddManager = 2, kRemoveManager = 3,
                              kAddBlack = 4, kRemoveBlack = 5;
// List kinds of 0x50025.
inline constexpr std::uint8_t kListManagers = 1, kListBlack = 2;

// ---- typed messages ---------------------------------------------------------------------------------

// 0x50006.
struct TSearch {
  std::uint32_t user = 0;
  std::uint8_t kind = 0;
  std::uint32_t room = 0;
  std::string name;
  std::uint32_t owner = 0;
  std::uint32_t page = 0;
  std::uint32_t category = 0;
};
Bytes BuildSearch(const TSearch& m);
std::optional<TSearch> ReadSearch(std::span<const std::uint8_t> message);

// A room of a search result (259 bytes).
struct TRoomEntry {
  std::uint32_t room = 0;
  std::string name;
  std::uint16_t max_members = 0;
  std::uint16_t members = 0;
  std::uint32_t owner = 0;
  std::uint8_t has_password = 0;
  std::uint8_t open_flag = 0;
  std::uint8_t room_kind = 0;
  std::uint8_t highlight = 0;
  std::string image;
  std::string description;
};
// 0x50007.
struct TSearchResult {
  std::uint32_t people = 0;
  std::uint32_t user = 0;
  std::uint8_t kind = 0;
  std::uint32_t category = 0;
  std::uint16_t pages = 0;
  std::uint16_t page = 0;
  std::uint16_t matches = 0;
  std::vector<TRoomEntry> rooms;  // at most 65 535
};
Bytes BuildSearchResult(const TSearchResult& m);
std::optional<TSearchResult> ReadSearchResult(std::span<const std::uint8_t> message);

// 0x50008. Category and subcategory travel as their low bytes.
struct TCreate {
  std::uint8_t room_kind = 0;
  std::uint8_t modify = 0;
  std::string name;
  std::uint8_t category = 0;
  std::uint8_t subcategory = 0;
  std::uint16_t max_members = 0;
  std::uint16_t open_days = 0;
  std::uint8_t max_speakers = 0;
  std::string password;
  std::string description;
  std::uint32_t room = 0;
  std::uint8_t open_flag = 0;
  std::uint32_t user = 0;
  std::string password_digest;
  std::string machine_digest;
};
Bytes BuildCreate(const TCreate& m);
std::optional<TCreate> ReadCreate(std::span<const std::uint8_t> message);

// 0x50009.
struct TCreateResult {
  std::uint32_t user = 0;
  std::uint8_t result = 0;
  std::uint8_t modified = 0;
  std::uint32_t room = 0;
  double rent_start = 0;  // day-count date
};
Bytes BuildCreateResult(const TCreateResult& m);
std::optional<TCreateResult> ReadCreateResult(std::span<const std::uint8_t> message);

// 0x50010.
struct TRoomListRequest {
  std::uint32_t user = 0;
  std::uint32_t room = 0;
  std::uint8_t kind = 0;
};
Bytes BuildRoomListRequest(const TRoomListRequest& m);
std::optional<TRoomListRequest> ReadRoomListRequest(std::span<const std::uint8_t> message);

// An entry of the kind 0 list (47 bytes).
struct TRoomListEntry {
  std::uint32_t room = 0;
  std::string name;
  std::uint8_t group = 0;
  std::uint8_t open_flag = 0;
};
// The details record of kinds 1 and 2 (171 bytes).
struct TRoomDetails {
  std::uint32_t room = 0;
  std::string name;
  std::uint16_t category = 0;
  std::uint16_t subcategory = 0;
  std::uint16_t max_members = 0;
  std::uint8_t max_speakers = 0;
  std::uint32_t owner = 0;
  std::string description;
  double rent_start = 0;
  std::uint16_t open_days = 0;
  std::uint8_t open_flag = 0;
  std::uint8_t room_kind = 0;
  std::uint8_t highlight = 0;
  std::uint8_t parking_spaces = 0;
};
// 0x50011: kind 0 carries `rooms` (at most 255), kinds 1 and 2 `details`.
struct TRoomListReply {
  std::uint32_t user = 0;
  std::uint8_t kind = 0;
  std::vector<TRoomListEntry> rooms;
  TRoomDetails details;
};
Bytes BuildRoomListReply(const TRoomListReply& m);
std::optional<TRoomListReply> ReadRoomListReply(std::span<const std::uint8_t> message);

// 0x50012.
struct TCollection {
  std::uint32_t target = 0;
  std::uint32_t room = 0;
  std::uint32_t user = 0;
  std::uint8_t kind = 0;
  std::string password_digest;
  std::string machine_digest;
};
Bytes BuildCollection(const TCollection& m);
std::optional<TCollection> ReadCollection(std::span<const std::uint8_t> message);

// 0x50013.
struct TCollectionResult {
  std::uint32_t target = 0;
  std::uint8_t result = 0;
  std::uint8_t kind = 0;
  std::uint32_t room = 0;
};
Bytes BuildCollectionResult(const TCollectionResult& m);
std::optional<TCollectionResult> ReadCollectionResult(std::span<const std::uint8_t> message);

// 0x50024.
struct TManagersRequest {
  std::uint32_t room = 0;
  std::uint32_t user = 0;
};
Bytes BuildManagersRequest(const TManagersRequest& m);
std::optional<TManagersRequest> ReadManagersRequest(std::span<const std::uint8_t> message);

// 0x50025: one list, administrators or the black list.
struct TManagersReply {
  std::uint8_t kind = 0;
  std::vector<std::uint32_t> users;
};
Bytes BuildManagersReply(const TManagersReply& m);
std::optional<TManagersReply> ReadManagersReply(std::span<const std::uint8_t> message);

// 0x50060, both ways.
struct TRoomSetup {
  std::uint8_t type = 0;  // a reply's result
  std::uint32_t user = 0;
  std::uint32_t room = 0;
  std::uint32_t opaque = 0;
  std::string background;
  std::uint8_t background_mode = 0;
  std::string welcome;
  std::uint8_t public_chat = 0;
  std::string password_digest;
  std::string machine_digest;
  std::uint32_t deputy = 0;
  std::uint8_t managers_unblock = 0;
  std::string icon;
};
Bytes BuildRoomSetup(const TRoomSetup& m);
std::optional<TRoomSetup> ReadRoomSetup(std::span<const std::uint8_t> message);

// 0x50070 request: the code and eight zero bytes.
Bytes BuildCategoriesRequest();
bool IsCategoriesRequest(std::span<const std::uint8_t> message);

// A category (the 133-byte TRoomCategory record).
struct TCategory {
  std::uint16_t id = 0;
  std::uint16_t parent = 0;
  std::string name;
  std::uint32_t people = 0;
  std::uint8_t kind = 0;
  std::string parameter;
  std::uint16_t kept = 0;
};
// 0x50070 reply.
struct TCategories {
  std::uint32_t people = 0;
  std::vector<TCategory> categories;  // at most categories::kMaxEntries
};
Bytes BuildCategories(const TCategories& m);
std::optional<TCategories> ReadCategories(std::span<const std::uint8_t> message);

// 0x50016. The digests as they travel.
struct TEnter {
  std::uint32_t room = 0;
  std::uint32_t user = 0;
  std::string nickname;
  std::uint8_t face = 0;
  std::uint8_t camera = 0;
  std::string password;
  std::string password_digest;
  std::string machine_digest;
};
Bytes BuildEnter(const TEnter& m);
std::optional<TEnter> ReadEnter(std::span<const std::uint8_t> message);

// 0x50017, the fields the hand-over to the room plug-in takes.
struct TEnterReply {
  std::uint8_t type = 0;
  std::uint8_t result = 0;
  std::uint32_t room = 0;
  WireAddress server;
  WireAddress second_server;
  std::uint8_t flag = 0;
};
Bytes BuildEnterReply(const TEnterReply& m);
std::optional<TEnterReply> ReadEnterReply(std::span<const std::uint8_t> message);

}  // namespace kiv::lobby_wire
