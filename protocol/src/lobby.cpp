#include "protocol/lobby.h"

#include <algorithm>

#include "open_message.h"

namespace kiv::lobby_wire {

using protocol_detail::OpenMessage;

Bytes BuildSearch(const TSearch& m) {
  RecordWriter w(search::kSize);
  w.u32(0, kSearch)
      .u32(search::kUser, m.user)
      .u8(search::kKind, m.kind)
      .u32(search::kRoom, m.room)
      .text(search::kName, 40, m.name)
      .u32(search::kOwner, m.owner)
      .u32(search::kPage, m.page)
      .u32(search::kCategory, m.category);
  return w.take();
}

std::optional<TSearch> ReadSearch(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kSearch, search::kSize);
  if (!r) return std::nullopt;
  TSearch m;
  m.user = r->u32(search::kUser);
  m.kind = r->u8(search::kKind);
  m.room = r->u32(search::kRoom);
  m.name = r->text(search::kName, 40);
  m.owner = r->u32(search::kOwner);
  m.page = r->u32(search::kPage);
  m.category = r->u32(search::kCategory);
  return m;
}

Bytes BuildSearchResult(const TSearchResult& m) {
  namespace h = search_result;
  const std::size_t count = std::min<std::size_t>(m.rooms.size(), 0xFFFF);
  RecordWriter w(h::kHeaderSize + count * h::kEntrySize);
  w.u32(0, kSearchResult)
      .u32(h::kPeople, m.people)
      .u32(h::kUser, m.user)
      .u8(h::kKind, m.kind)
      .u32(h::kCategory, m.category)
      .u16(h::kPages, m.pages)
      .u16(h::kPage, m.page)
      .u16(h::kMatches, m.matches)
      .u16(h::kCount, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const TRoomEntry& e = m.rooms[i];
    const std::size_t at = h::kHeaderSize + i * h::kEntrySize;
    w.u32(at + h::kRoom, e.room)
        .text(at + h::kName, 40, e.name)
        .u16(at + h::kMaxMembers, e.max_members)
        .u16(at + h::kMembers, e.members)
        .u32(at + h::kOwner, e.owner)
        .u8(at + h::kHasPassword, e.has_password)
        .u8(at + h::kOpenFlag, e.open_flag)
        .u8(at + h::kRoomKind, e.room_kind)
        .u8(at + h::kHighlight, e.highlight)
        .text(at + h::kImage, 100, e.image)
        .text(at + h::kDescription, 100, e.description);
  }
  return w.take();
}

std::optional<TSearchResult> ReadSearchResult(std::span<const std::uint8_t> message) {
  namespace h = search_result;
  auto r = OpenMessage(message, kSearchResult, h::kHeaderSize);
  if (!r) return std::nullopt;
  const std::size_t count = r->u16(h::kCount);
  if (!r->has(h::kHeaderSize, count * h::kEntrySize)) return std::nullopt;
  TSearchResult m;
  m.people = r->u32(h::kPeople);
  m.user = r->u32(h::kUser);
  m.kind = r->u8(h::kKind);
  m.category = r->u32(h::kCategory);
  m.pages = r->u16(h::kPages);
  m.page = r->u16(h::kPage);
  m.matches = r->u16(h::kMatches);
  m.rooms.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    TRoomEntry& e = m.rooms[i];
    const std::size_t at = h::kHeaderSize + i * h::kEntrySize;
    e.room = r->u32(at + h::kRoom);
    e.name = r->text(at + h::kName, 40);
    e.max_members = r->u16(at + h::kMaxMembers);
    e.members = r->u16(at + h::kMembers);
    e.owner = r->u32(at + h::kOwner);
    e.has_password = r->u8(at + h::kHasPassword);
    e.open_flag = r->u8(at + h::kOpenFlag);
    e.room_kind = r->u8(at + h::kRoomKind);
    e.highlight = r->u8(at + h::kHighlight);
    e.image = r->text(at + h::kImage, 100);
    e.description = r->text(at + h::kDescription, 100);
  }
  return m;
}

Bytes BuildCreate(const TCreate& m) {
  RecordWriter w(create::kSize);
  w.u32(0, kCreate)
      .u8(create::kRoomKind, m.room_kind)
      .u8(create::kModify, m.modify)
      .text(create::kName, 40, m.name)
      .u8(create::kCategory, m.category)
      .u8(create::kSubcategory, m.subcategory)
      .u16(create::kMaxMembers, m.max_members)
      .u16(create::kOpenDays, m.open_days)
      .u8(create::kMaxSpeakers, m.max_speakers)
      .text(create::kPassword, 20, m.password)
      .text(create::kDescription, 100, m.description)
      .u32(create::kRoom, m.room)
      .u8(create::kOpenFlag, m.open_flag)
      .u32(create::kUser, m.user)
      .gbk(create::kPasswordDigest, 20, m.password_digest)
      .gbk(create::kMachineDigest, 20, m.machine_digest);
  return w.take();
}

std::optional<TCreate> ReadCreate(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kCreate, create::kSize);
  if (!r) return std::nullopt;
  TCreate m;
  m.room_kind = r->u8(create::kRoomKind);
  m.modify = r->u8(create::kModify);
  m.name = r->text(create::kName, 40);
  m.category = r->u8(create::kCategory);
  m.subcategory = r->u8(create::kSubcategory);
  m.max_members = r->u16(create::kMaxMembers);
  m.open_days = r->u16(create::kOpenDays);
  m.max_speakers = r->u8(create::kMaxSpeakers);
  m.password = r->text(create::kPassword, 20);
  m.description = r->text(create::kDescription, 100);
  m.room = r->u32(create::kRoom);
  m.open_flag = r->u8(create::kOpenFlag);
  m.user = r->u32(create::kUser);
  m.password_digest = r->gbk(create::kPasswordDigest, 20);
  m.machine_digest = r->gbk(create::kMachineDigest, 20);
  return m;
}

Bytes BuildCreateResult(const TCreateResult& m) {
  RecordWriter w(create_result::kSize);
  w.u32(0, kCreateResult)
      .u32(create_result::kUser, m.user)
      .u8(create_result::kResult, m.result)
      .u8(create_result::kModified, m.modified)
      .u32(create_result::kRoom, m.room)
      .f64(create_result::kRentStart, m.rent_start);
  return w.take();
}

std::optional<TCreateResult> ReadCreateResult(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kCreateResult, create_result::kSize);
  if (!r) return std::nullopt;
  TCreateResult m;
  m.user = r->u32(create_result::kUser);
  m.result = r->u8(create_result::kResult);
  m.modified = r->u8(create_result::kModified);
  m.room = r->u32(create_result::kRoom);
  m.rent_start = r->f64(create_result::kRentStart);
  return m;
}

Bytes BuildRoomListRequest(const TRoomListRequest& m) {
  RecordWriter w(room_list::kSize);
  w.u32(0, kRoomList)
      .u32(room_list::kUser, m.user)
      .u32(room_list::kRoom, m.room)
      .u8(room_list::kKind, m.kind);
  return w.take();
}

std::optional<TRoomListRequest> ReadRoomListRequest(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kRoomList, room_list::kSize);
  if (!r) return std::nullopt;
  return TRoomListRequest{r->u32(room_list::kUser), r->u32(room_list::kRoom), r->u8(room_list::kKind)};
}

Bytes BuildRoomListReply(const TRoomListReply& m) {
  namespace h = room_list_reply;
  const std::size_t count = m.kind == 0 ? std::min<std::size_t>(m.rooms.size(), 0xFF) : 0;
  const std::size_t body = m.kind == 0 ? count * h::kEntrySize : h::kDetailsSize;
  RecordWriter w(h::kHeaderSize + body);
  w.u32(0, kRoomListReply)
      .u32(h::kUser, m.user)
      .u8(h::kCount, static_cast<std::uint8_t>(count))
      .u8(h::kKind, m.kind);
  if (m.kind == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      const TRoomListEntry& e = m.rooms[i];
      const std::size_t at = h::kHeaderSize + i * h::kEntrySize;
      w.u32(at + h::kEntryRoom, e.room)
          .text(at + h::kEntryName, 40, e.name)
          .u8(at + h::kEntryGroup, e.group)
          .u8(at + h::kEntryOpenFlag, e.open_flag);
    }
  } else {
    const TRoomDetails& d = m.details;
    const std::size_t at = h::kHeaderSize;
    w.u32(at + h::kRoom, d.room)
        .text(at + h::kName, 40, d.name)
        .u16(at + h::kCategory, d.category)
        .u16(at + h::kSubcategory, d.subcategory)
        .u16(at + h::kMaxMembers, d.max_members)
        .u8(at + h::kMaxSpeakers, d.max_speakers)
        .u32(at + h::kOwner, d.owner)
        .text(at + h::kDescription, 100, d.description)
        .f64(at + h::kRentStart, d.rent_start)
        .u16(at + h::kOpenDays, d.open_days)
        .u8(at + h::kOpenFlag, d.open_flag)
        .u8(at + h::kRoomKind, d.room_kind)
        .u8(at + h::kHighlight, d.highlight)
        .u8(at + h::kParkingSpaces, d.parking_spaces);
  }
  return w.take();
}

std::optional<TRoomListReply> ReadRoomListReply(std::span<const std::uint8_t> message) {
  namespace h = room_list_reply;
  auto r = OpenMessage(message, kRoomListReply, h::kHeaderSize);
  if (!r) return std::nullopt;
  TRoomListReply m;
  m.user = r->u32(h::kUser);
  m.kind = r->u8(h::kKind);
  if (m.kind == 0) {
    const std::size_t count = r->u8(h::kCount);
    if (!r->has(h::kHeaderSize, count * h::kEntrySize)) return std::nullopt;
    m.rooms.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      TRoomListEntry& e = m.rooms[i];
      const std::size_t at = h::kHeaderSize + i * h::kEntrySize;
      e.room = r->u32(at + h::kEntryRoom);
      e.name = r->text(at + h::kEntryName, 40);
      e.group = r->u8(at + h::kEntryGroup);
      e.open_flag = r->u8(at + h::kEntryOpenFlag);
    }
    return m;
  }
  if (!r->has(h::kHeaderSize, h::kDetailsSize)) return std::nullopt;
  TRoomDetails& d = m.details;
  const std::size_t at = h::kHeaderSize;
  d.room = r->u32(at + h::kRoom);
  d.name = r->text(at + h::kName, 40);
  d.category = r->u16(at + h::kCategory);
  d.subcategory = r->u16(at + h::kSubcategory);
  d.max_members = r->u16(at + h::kMaxMembers);
  d.max_speakers = r->u8(at + h::kMaxSpeakers);
  d.owner = r->u32(at + h::kOwner);
  d.description = r->text(at + h::kDescription, 100);
  d.rent_start = r->f64(at + h::kRentStart);
  d.open_days = r->u16(at + h::kOpenDays);
  d.open_flag = r->u8(at + h::kOpenFlag);
  d.room_kind = r->u8(at + h::kRoomKind);
  d.highlight = r->u8(at + h::kHighlight);
  d.parking_spaces = r->u8(at + h::kParkingSpaces);
  return m;
}

Bytes BuildCollection(const TCollection& m) {
  RecordWriter w(collection::kSize);
  w.u32(0, kCollection)
      .u32(collection::kTarget, m.target)
      .u32(collection::kRoom, m.room)
      .u32(collection::kUser, m.user)
      .u8(collection::kKind, m.kind)
      .gbk(collection::kPasswordDigest, 20, m.password_digest)
      .gbk(collection::kMachineDigest, 20, m.machine_digest);
  return w.take();
}

std::optional<TCollection> ReadCollection(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kCollection, collection::kSize);
  if (!r) return std::nullopt;
  TCollection m;
  m.target = r->u32(collection::kTarget);
  m.room = r->u32(collection::kRoom);
  m.user = r->u32(collection::kUser);
  m.kind = r->u8(collection::kKind);
  m.password_digest = r->gbk(collection::kPasswordDigest, 20);
  m.machine_digest = r->gbk(collection::kMachineDigest, 20);
  return m;
}

Bytes BuildCollectionResult(const TCollectionResult& m) {
  RecordWriter w(collection_result::kSize);
  w.u32(0, kCollectionResult)
      .u32(collection_result::kTarget, m.target)
      .u8(collection_result::kResult, m.result)
      .u8(collection_result::kKind, m.kind)
      .u32(collection_result::kRoom, m.room);
  return w.take();
}

std::optional<TCollectionResult> ReadCollectionResult(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kCollectionResult, collection_result::kSize);
  if (!r) return std::nullopt;
  return TCollectionResult{r->u32(collection_result::kTarget), r->u8(collection_result::kResult),
                           r->u8(collection_result::kKind), r->u32(collection_result::kRoom)};
}

Bytes BuildManagersRequest(const TManagersRequest& m) {
  RecordWriter w(managers::kSize);
  w.u32(0, kManagers).u32(managers::kRoom, m.room).u32(managers::kUser, m.user);
  return w.take();
}

std::optional<TManagersRequest> ReadManagersRequest(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kManagers, managers::kSize);
  if (!r) return std::nullopt;
  return TManagersRequest{r->u32(managers::kRoom), r->u32(managers::kUser)};
}

Bytes BuildManagersReply(const TManagersReply& m) {
  RecordWriter w(managers::kReplyHeaderSize + m.users.size() * 4);
  w.u32(0, kManagersReply)
      .u8(managers::kReplyKind, m.kind)
      .u32(managers::kReplyCount, static_cast<std::uint32_t>(m.users.size()));
  for (std::size_t i = 0; i < m.users.size(); ++i) w.u32(managers::kReplyHeaderSize + i * 4, m.users[i]);
  return w.take();
}

std::optional<TManagersReply> ReadManagersReply(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kManagersReply, managers::kReplyHeaderSize);
  if (!r) return std::nullopt;
  const std::uint32_t count = r->u32(managers::kReplyCount);
  // The count is checked against what arrived before anything is sized by it.
  if (count > (message.size() - managers::kReplyHeaderSize) / 4) return std::nullopt;
  TManagersReply m;
  m.kind = r->u8(managers::kReplyKind);
  m.users.reserve(count);
  for (std::size_t i = 0; i < count; ++i) m.users.push_back(r->u32(managers::kReplyHeaderSize + i * 4));
  return m;
}

Bytes BuildRoomSetup(const TRoomSetup& m) {
  namespace f = room_setup;
  RecordWriter w(f::kSize);
  w.u32(0, kRoomSetup)
      .u8(f::kType, m.type)
      .u32(f::kUser, m.user)
      .u32(f::kRoom, m.room)
      .u32(f::kOpaque, m.opaque)
      .text(f::kBackground, 255, m.background)
      .u8(f::kBackgroundMode, m.background_mode)
      .text(f::kWelcome, 200, m.welcome)
      .u8(f::kPublicChat, m.public_chat)
      .gbk(f::kPasswordDigest, 40, m.password_digest)
      .gbk(f::kMachineDigest, 20, m.machine_digest)
      .u32(f::kDeputy, m.deputy)
      .u8(f::kManagersUnblock, m.managers_unblock)
      .text(f::kIcon, 100, m.icon);
  return w.take();
}

std::optional<TRoomSetup> ReadRoomSetup(std::span<const std::uint8_t> message) {
  namespace f = room_setup;
  auto r = OpenMessage(message, kRoomSetup, f::kSize);
  if (!r) return std::nullopt;
  TRoomSetup m;
  m.type = r->u8(f::kType);
  m.user = r->u32(f::kUser);
  m.room = r->u32(f::kRoom);
  m.opaque = r->u32(f::kOpaque);
  m.background = r->text(f::kBackground, 255);
  m.background_mode = r->u8(f::kBackgroundMode);
  m.welcome = r->text(f::kWelcome, 200);
  m.public_chat = r->u8(f::kPublicChat);
  m.password_digest = r->gbk(f::kPasswordDigest, 40);
  m.machine_digest = r->gbk(f::kMachineDigest, 20);
  m.deputy = r->u32(f::kDeputy);
  m.managers_unblock = r->u8(f::kManagersUnblock);
  m.icon = r->text(f::kIcon, 100);
  return m;
}

Bytes BuildCategoriesRequest() {
  RecordWriter w(categories::kRequestSize);
  w.u32(0, kCategories);
  return w.take();
}

bool IsCategoriesRequest(std::span<const std::uint8_t> message) {
  return OpenMessage(message, kCategories, categories::kRequestSize).has_value();
}

Bytes BuildCategories(const TCategories& m) {
  namespace c = categories;
  const std::size_t count = std::min(m.categories.size(), c::kMaxEntries);
  RecordWriter w(c::kReplyHeaderSize + count * c::kEntrySize);
  w.u32(0, kCategories).u32(c::kPeople, m.people).u32(c::kCount, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const TCategory& e = m.categories[i];
    const std::size_t at = c::kReplyHeaderSize + i * c::kEntrySize;
    w.u16(at + c::kId, e.id)
        .u16(at + c::kParent, e.parent)
        .text(at + c::kName, 20, e.name)
        .u32(at + c::kEntryPeople, e.people)
        .u8(at + c::kKind, e.kind)
        .text(at + c::kParameter, 100, e.parameter)
        .u16(at + c::kKept, e.kept);
  }
  return w.take();
}

std::optional<TCategories> ReadCategories(std::span<const std::uint8_t> message) {
  namespace c = categories;
  auto r = OpenMessage(message, kCategories, c::kReplyHeaderSize);
  if (!r) return std::nullopt;
  const std::uint32_t count = r->u32(c::kCount);
  if (count > c::kMaxEntries || !r->has(c::kReplyHeaderSize, count * c::kEntrySize)) return std::nullopt;
  TCategories m;
  m.people = r->u32(c::kPeople);
  m.categories.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    TCategory& e = m.categories[i];
    const std::size_t at = c::kReplyHeaderSize + i * c::kEntrySize;
    e.id = r->u16(at + c::kId);
    e.parent = r->u16(at + c::kParent);
    e.name = r->text(at + c::kName, 20);
    e.people = r->u32(at + c::kEntryPeople);
    e.kind = r->u8(at + c::kKind);
    e.parameter = r->text(at + c::kParameter, 100);
    e.kept = r->u16(at + c::kKept);
  }
  return m;
}

Bytes BuildEnter(const TEnter& m) {
  RecordWriter w(enter::kSize);
  w.u32(0, kEnter)
      .u32(enter::kRoom, m.room)
      .u32(enter::kUser, m.user)
      .text(enter::kNickname, 40, m.nickname)
      .u8(enter::kFace, m.face)
      .u8(enter::kCamera, m.camera)
      .text(enter::kPassword, 40, m.password)
      .gbk(enter::kPasswordDigest, 20, m.password_digest)
      .gbk(enter::kMachineDigest, 32, m.machine_digest);
  return w.take();
}

std::optional<TEnter> ReadEnter(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kEnter, enter::kSize);
  if (!r) return std::nullopt;
  TEnter m;
  m.room = r->u32(enter::kRoom);
  m.user = r->u32(enter::kUser);
  m.nickname = r->text(enter::kNickname, 40);
  m.face = r->u8(enter::kFace);
  m.camera = r->u8(enter::kCamera);
  m.password = r->text(enter::kPassword, 40);
  m.password_digest = r->gbk(enter::kPasswordDigest, 20);
  m.machine_digest = r->gbk(enter::kMachineDigest, 32);
  return m;
}

Bytes BuildEnterReply(const TEnterReply& m) {
  RecordWriter w(enter_reply::kSize);
  w.u32(0, kEnterReply)
      .u8(enter_reply::kType, m.type)
      .u8(enter_reply::kResult, m.result)
      .u32(enter_reply::kRoom, m.room)
      .address(enter_reply::kServer, m.server)
      .address(enter_reply::kSecondServer, m.second_server)
      .u8(enter_reply::kFlag, m.flag);
  return w.take();
}

std::optional<TEnterReply> ReadEnterReply(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kEnterReply, enter_reply::kSize);
  if (!r) return std::nullopt;
  TEnterReply m;
  m.type = r->u8(enter_reply::kType);
  m.result = r->u8(enter_reply::kResult);
  m.room = r->u32(enter_reply::kRoom);
  m.server = r->address(enter_reply::kServer);
  m.second_server = r->address(enter_reply::kSecondServer);
  m.flag = r->u8(enter_reply::kFlag);
  return m;
}

}  // namespace kiv::lobby_wire
