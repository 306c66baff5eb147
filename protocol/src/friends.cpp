#include "protocol/friends.h"

namespace kiv::friend_wire {

namespace {

std::optional<RecordReader> Open(std::span<const std::uint8_t> message, std::uint32_t code, std::size_t size) {
  RecordReader r(message);
  if (!r.has(0, size) || r.u32(0) != code) return std::nullopt;
  return r;
}

}  // namespace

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
  auto r = Open(message, kAddFriend, add::kSize);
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
  auto r = Open(message, kConnect, connect::kSize);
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
  auto r = Open(message, kInvite, invite::kSize);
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
  auto r = Open(message, kPhotoRequest, photo_request::kSize);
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
  auto r = Open(message, kGroupOperation, group_op::kSize);
  if (!r) return std::nullopt;
  TGroupOperation m;
  m.own_code = r->u32(group_op::kOwnCode);
  m.operation = r->u8(group_op::kOperation);
  m.friend_code = r->u32(group_op::kFriend);
  m.name = r->text(group_op::kName, kGroupNameLen);
  m.group = r->u32(group_op::kGroup);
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
  auto r = Open(message, kPhoto, photo::kHeaderSize);
  if (!r) return std::nullopt;
  const std::uint32_t size = r->u32(photo::kSizeField);
  if (size > photo::kMaxBytes || size != message.size() - photo::kHeaderSize) return std::nullopt;
  return TPhoto{r->u32(photo::kTarget), r->u32(photo::kSender), message.subspan(photo::kHeaderSize)};
}

}  // namespace kiv::friend_wire
