#include "protocol/friends.h"

#include "open_message.h"

namespace kiv::friend_wire {

using protocol_detail::OpenMessage;

Bytes BuildAddFriend(const TAddFriend& m) {
  RecordWriter w(add::kSize);
  w.u32(0, kAddFriend)
      .u8(add::kKind, m.kind)
      .u32(add::kTarget, m.target)
      .u32(add::kSender, m.sender)
      .address(add::kServer, m.server)
      .text(add::kNickname, 40, m.nickname)
      .text(add::kText, 255, m.text);
  return w.take();
}

std::optional<TAddFriend> ReadAddFriend(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kAddFriend, add::kSize);
  if (!r) return std::nullopt;
  TAddFriend m;
  m.kind = r->u8(add::kKind);
  m.target = r->u32(add::kTarget);
  m.sender = r->u32(add::kSender);
  m.server = r->address(add::kServer);
  m.nickname = r->text(add::kNickname, 40);
  m.text = r->text(add::kText, 255);
  return m;
}

Bytes BuildConnect(const TConnect& m) {
  RecordWriter w(connect::kSize);
  w.u32(0, kConnect)
      .u32(connect::kTarget, m.target)
      .u32(connect::kSender, m.sender)
      .address(connect::kOwnAddress, m.own)
      .address(connect::kServer, m.server)
      .u8(connect::kState, m.state);
  return w.take();
}

std::optional<TConnect> ReadConnect(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kConnect, connect::kSize);
  if (!r) return std::nullopt;
  TConnect m;
  m.target = r->u32(connect::kTarget);
  m.sender = r->u32(connect::kSender);
  m.own = r->address(connect::kOwnAddress);
  m.server = r->address(connect::kServer);
  m.state = r->u8(connect::kState);
  return m;
}

Bytes BuildInvite(const TInvite& m) {
  RecordWriter w(invite::kSize);
  w.u32(0, kInvite)
      .u32(invite::kTarget, m.target)
      .u8(invite::kKind, m.kind)
      .u32(invite::kRoom, m.room)
      .u32(invite::kSender, m.sender);
  return w.take();
}

std::optional<TInvite> ReadInvite(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kInvite, invite::kSize);
  if (!r) return std::nullopt;
  return TInvite{r->u32(invite::kTarget), r->u8(invite::kKind), r->u32(invite::kRoom), r->u32(invite::kSender)};
}

Bytes BuildPhotoRequest(const TPhotoRequest& m) {
  RecordWriter w(photo_request::kSize);
  w.u32(0, kPhotoRequest)
      .u32(photo_request::kTarget, m.target)
      .u32(photo_request::kRequester, m.requester)
      .u8(photo_request::kKind, m.kind);
  return w.take();
}

std::optional<TPhotoRequest> ReadPhotoRequest(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kPhotoRequest, photo_request::kSize);
  if (!r) return std::nullopt;
  return TPhotoRequest{r->u32(photo_request::kTarget), r->u32(photo_request::kRequester),
                       r->u8(photo_request::kKind)};
}

Bytes BuildGroupOperation(const TGroupOperation& m) {
  RecordWriter w(group_op::kSize);
  w.u32(0, kGroupOperation)
      .u32(group_op::kOwnCode, m.own_code)
      .u8(group_op::kOperation, m.operation)
      .u32(group_op::kFriend, m.friend_code)
      .text(group_op::kName, kGroupNameLen, m.name)
      .u32(group_op::kGroup, m.group);
  return w.take();
}

std::optional<TGroupOperation> ReadGroupOperation(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kGroupOperation, group_op::kSize);
  if (!r) return std::nullopt;
  TGroupOperation m;
  m.own_code = r->u32(group_op::kOwnCode);
  m.operation = r->u8(group_op::kOperation);
  m.friend_code = r->u32(group_op::kFriend);
  m.name = r->text(group_op::kName, kGroupNameLen);
  m.group = r->u32(group_op::kGroup);
  m.name_length = r->u8(group_op::kName);
  return m;
}

Bytes BuildPhoto(const TPhoto& m) {
  RecordWriter w(photo::kHeaderSize + m.bytes.size());
  w.u32(0, kPhoto)
      .u32(photo::kTarget, m.target)
      .u32(photo::kSender, m.sender)
      .u32(photo::kSizeField, static_cast<std::uint32_t>(m.bytes.size()))
      .bytes(photo::kHeaderSize, m.bytes);
  return w.take();
}

std::optional<TPhoto> ReadPhoto(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kPhoto, photo::kHeaderSize);
  if (!r) return std::nullopt;
  const std::uint32_t size = r->u32(photo::kSizeField);
  if (size > photo::kMaxBytes || size != message.size() - photo::kHeaderSize) return std::nullopt;
  return TPhoto{r->u32(photo::kTarget), r->u32(photo::kSender), message.subspan(photo::kHeaderSize)};
}

Bytes BuildListRequest(const TListRequest& m) {
  RecordWriter w(list_request::kSize);
  w.u32(0, kListRequest).u32(list_request::kOwnCode, m.own_code);
  return w.take();
}

std::optional<TListRequest> ReadListRequest(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kListRequest, list_request::kSize);
  if (!r) return std::nullopt;
  return TListRequest{r->u32(list_request::kOwnCode)};
}

Bytes BuildSearch(const TSearch& m) {
  namespace q = search;
  RecordWriter w(q::kSize);
  w.u32(0, kSearch).u32(q::kUser, m.user).text(q::kNickname, 40, m.nickname).u32(q::kOwnCode, m.own_code);
  w.text(q::kCity, 20, m.city).u8(q::kCameraOnly, m.camera_only).u8(q::kOnlineOnly, m.online_only).u8(q::kSex, m.sex);
  return w.take();
}

std::optional<TSearch> ReadSearch(std::span<const std::uint8_t> message) {
  namespace q = search;
  auto r = OpenMessage(message, kSearch, q::kSize);
  if (!r) return std::nullopt;
  return TSearch{r->u32(q::kUser),         r->text(q::kNickname, 40), r->u32(q::kOwnCode), r->text(q::kCity, 20),
                 r->u8(q::kCameraOnly),    r->u8(q::kOnlineOnly),     r->u8(q::kSex)};
}

Bytes BuildGroupResult(const TGroupResult& m) {
  namespace res = group_result;
  RecordWriter w(res::kSize);
  w.u32(0, kGroupResult).u32(res::kTarget, m.target).u8(res::kOperation, m.operation).u32(res::kGroup, m.group);
  w.text(res::kName, kGroupNameLen, m.name).u32(res::kFriend, m.friend_code);
  return w.take();
}

std::optional<TGroupResult> ReadGroupResult(std::span<const std::uint8_t> message) {
  namespace res = group_result;
  auto r = OpenMessage(message, kGroupResult, res::kSize);
  if (!r) return std::nullopt;
  return TGroupResult{r->u32(res::kTarget), r->u8(res::kOperation), r->u32(res::kGroup),
                      r->text(res::kName, kGroupNameLen), r->u32(res::kFriend)};
}

Bytes BuildGroups(const TGroups& m) {
  namespace g = groups;
  RecordWriter w(g::kHeaderSize + m.groups.size() * g::kEntrySize);
  w.u32(0, kGroups).u32(g::kTarget, m.target).u8(g::kCount, static_cast<std::uint8_t>(m.groups.size()));
  for (std::size_t i = 0; i < m.groups.size(); ++i) {
    const std::size_t at = g::kHeaderSize + i * g::kEntrySize;
    w.u32(at + g::kId, m.groups[i].id).text(at + g::kName, kGroupNameLen, m.groups[i].name);
  }
  return w.take();
}

Bytes BuildOnline(const TOnline& m) {
  namespace o = online;
  RecordWriter w(o::kHeaderSize + m.friends.size() * o::kEntrySize);
  w.u32(0, kOnline).u32(o::kTarget, m.target).u16(o::kCount, static_cast<std::uint16_t>(m.friends.size()));
  for (std::size_t i = 0; i < m.friends.size(); ++i) {
    const TOnlineEntry& f = m.friends[i];
    const std::size_t at = o::kHeaderSize + i * o::kEntrySize;
    w.u32(at + o::kUser, f.user).address(at + o::kOwnAddress, f.own);
    w.u8(at + o::kState, f.state).u8(at + o::kCamera, f.camera);
    w.u8(at + o::kUserType, f.user_type).address(at + o::kServer, f.server);
  }
  return w.take();
}

Bytes BuildFriendList(const TFriendList& m) {
  namespace l = list;
  RecordWriter w(l::kHeaderSize + m.friends.size() * l::kEntrySize);
  w.u32(0, kList).u32(l::kTarget, m.target).u16(l::kCount, static_cast<std::uint16_t>(m.friends.size()));
  for (std::size_t i = 0; i < m.friends.size(); ++i) {
    const TListEntry& f = m.friends[i];
    const std::size_t at = l::kHeaderSize + i * l::kEntrySize;
    w.u32(at + l::kUser, f.user).text(at + l::kNickname, 40, f.nickname).u8(at + l::kFace, f.face);
    w.u8(at + l::kState, f.state).address(at + l::kOwnAddress, f.own).u8(at + l::kGroup, f.group);
    w.u8(at + l::kCamera, f.camera).u8(at + l::kUserType, f.user_type).address(at + l::kServer, f.server);
  }
  return w.take();
}

Bytes BuildSearchResult(const TSearchResult& m) {
  namespace hit = search_result;
  RecordWriter w(hit::kHeaderSize + m.hits.size() * hit::kEntrySize);
  w.u32(0, kSearchResult).u32(hit::kTarget, m.target).u8(hit::kCount, static_cast<std::uint8_t>(m.hits.size()));
  w.u32(hit::kOnlineUsers, m.online_users);
  for (std::size_t i = 0; i < m.hits.size(); ++i) {
    const TSearchEntry& a = m.hits[i];
    const std::size_t at = hit::kHeaderSize + i * hit::kEntrySize;
    w.u32(at + hit::kUser, a.user).text(at + hit::kNickname, 40, a.nickname).u8(at + hit::kSex, a.sex);
    w.u8(at + hit::kAge, a.age).u8(at + hit::kFace, a.face).u8(at + hit::kOnline, a.online);
    w.text(at + hit::kProvince, 20, a.province).text(at + hit::kCity, 20, a.city);
    w.u8(at + hit::kCamera, a.camera).u8(at + hit::kVerifyMode, a.verify_mode).address(at + hit::kServer, a.server);
  }
  return w.take();
}

}  // namespace kiv::friend_wire
