#include "protocol/room.h"

#include <algorithm>

#include "open_message.h"

namespace kiv::room_wire {

using protocol_detail::OpenMessage;

namespace {

// A member at `at` in the member list's entry layout.
void WriteListEntry(RecordWriter& w, std::size_t at, const TMemberEntry& e) {
  namespace l = member_list;
  w.u32(at + l::kUser, e.user)
      .text(at + l::kNickname, 40, e.nickname)
      .u8(at + l::kFace, e.face)
      .u8(at + l::kCamera, e.camera)
      .address(at + l::kAddress, e.address)
      .u8(at + l::kUserType, e.user_type)
      .u8(at + l::kRole, e.role);
}

TMemberEntry ReadListEntry(const RecordReader& r, std::size_t at) {
  namespace l = member_list;
  TMemberEntry e;
  e.user = r.u32(at + l::kUser);
  e.nickname = r.text(at + l::kNickname, 40);
  e.face = r.u8(at + l::kFace);
  e.camera = r.u8(at + l::kCamera);
  e.address = r.address(at + l::kAddress);
  e.user_type = r.u8(at + l::kUserType);
  e.role = r.u8(at + l::kRole);
  return e;
}

}  // namespace

Bytes BuildEnterReply(const TEnterReply& m) {
  namespace e = enter_reply;
  RecordWriter w(e::kSize);
  w.u32(0, kEnterReply)
      .u8(e::kType, e::kFromRoom)
      .u8(e::kResult, m.result)
      .u32(e::kRoom, m.room)
      .text(e::kName, 40, m.name)
      .u8(e::kMaxSpeakers, m.max_speakers)
      .text(e::kDescription, 100, m.description)
      .u8(e::kRoomKind, m.room_kind)
      .u8(e::kWarningLevel, m.warning_level)
      .f64(e::kRentStart, m.rent_start)
      .u16(e::kOpenDays, m.open_days)
      .u32(e::kOwner, m.owner)
      .u8(e::kOpenFlag, m.open_flag)
      .u8(e::kParkingSpaces, m.parking_spaces);
  return w.take();
}

std::optional<TEnterReply> ReadEnterReply(std::span<const std::uint8_t> message) {
  namespace e = enter_reply;
  auto r = OpenMessage(message, kEnterReply, e::kSize);
  if (!r || r->u8(e::kType) != e::kFromRoom) return std::nullopt;
  TEnterReply m;
  m.result = r->u8(e::kResult);
  m.room = r->u32(e::kRoom);
  m.name = r->text(e::kName, 40);
  m.max_speakers = r->u8(e::kMaxSpeakers);
  m.description = r->text(e::kDescription, 100);
  m.room_kind = r->u8(e::kRoomKind);
  m.warning_level = r->u8(e::kWarningLevel);
  m.rent_start = r->f64(e::kRentStart);
  m.open_days = r->u16(e::kOpenDays);
  m.owner = r->u32(e::kOwner);
  m.open_flag = r->u8(e::kOpenFlag);
  m.parking_spaces = r->u8(e::kParkingSpaces);
  return m;
}

Bytes BuildMemberList(const TMemberList& m) {
  namespace l = member_list;
  const std::size_t count = std::min(m.members.size(), kMaxListEntries);
  RecordWriter w(l::kHeaderSize + count * l::kEntrySize);
  w.u32(0, kMemberList).u8(l::kCount, static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) WriteListEntry(w, l::kHeaderSize + i * l::kEntrySize, m.members[i]);
  return w.take();
}

std::optional<TMemberList> ReadMemberList(std::span<const std::uint8_t> message) {
  namespace l = member_list;
  auto r = OpenMessage(message, kMemberList, l::kHeaderSize);
  if (!r) return std::nullopt;
  const std::size_t count = r->u8(l::kCount);
  if (!r->has(l::kHeaderSize, count * l::kEntrySize)) return std::nullopt;
  TMemberList m;
  m.members.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    m.members.push_back(ReadListEntry(*r, l::kHeaderSize + i * l::kEntrySize));
  return m;
}

Bytes BuildMemberEnterLeave(const TMemberEnterLeave& m) {
  namespace f = member_enter_leave;
  RecordWriter w(f::kSize);
  w.u32(0, kMemberEnterLeave)
      .u8(f::kEntered, m.entered ? 1 : 0)
      .u32(f::kUser, m.member.user)
      .text(f::kNickname, 40, m.member.nickname)
      .u8(f::kFace, m.member.face)
      .u8(f::kCamera, m.member.camera)
      .u8(f::kUserType, m.member.user_type)
      .u8(f::kRole, m.member.role)
      .address(f::kAddress, m.member.address)
      .u8(f::kPhrase, m.phrase);
  return w.take();
}

std::optional<TMemberEnterLeave> ReadMemberEnterLeave(std::span<const std::uint8_t> message) {
  namespace f = member_enter_leave;
  auto r = OpenMessage(message, kMemberEnterLeave, f::kSize);
  if (!r) return std::nullopt;
  TMemberEnterLeave m;
  m.entered = r->u8(f::kEntered) == 1;
  m.member.user = r->u32(f::kUser);
  m.member.nickname = r->text(f::kNickname, 40);
  m.member.face = r->u8(f::kFace);
  m.member.camera = r->u8(f::kCamera);
  m.member.user_type = r->u8(f::kUserType);
  m.member.role = r->u8(f::kRole);
  m.member.address = r->address(f::kAddress);
  m.phrase = r->u8(f::kPhrase);
  return m;
}

Bytes BuildMemberState(const TMemberState& m) {
  namespace f = member_state;
  RecordWriter w(f::kSize);
  w.u32(0, kMemberState)
      .u32(f::kRoom, m.room)
      .u32(f::kOperator, m.operator_code)
      .u32(f::kTarget, m.target)
      .u8(f::kKind, m.kind)
      .u8(f::kValue, m.value)
      .gbk(f::kPasswordDigest, 20, m.password_digest)
      .u8(f::kExtra, m.extra);
  return w.take();
}

std::optional<TMemberState> ReadMemberState(std::span<const std::uint8_t> message) {
  namespace f = member_state;
  auto r = OpenMessage(message, kMemberState, f::kSize);
  if (!r) return std::nullopt;
  TMemberState m;
  m.room = r->u32(f::kRoom);
  m.operator_code = r->u32(f::kOperator);
  m.target = r->u32(f::kTarget);
  m.kind = r->u8(f::kKind);
  m.value = r->u8(f::kValue);
  m.password_digest = r->gbk(f::kPasswordDigest, 20);
  m.extra = r->u8(f::kExtra);
  return m;
}

Bytes BuildSystemMessage(std::string_view text) {
  RecordWriter w(system_message::kSize);
  w.u32(0, kSystemMessage).text(system_message::kText, 255, text);
  return w.take();
}

std::optional<std::string> ReadSystemMessage(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kSystemMessage, system_message::kSize);
  if (!r) return std::nullopt;
  return r->text(system_message::kText, 255);
}

Bytes BuildRoomChanged(const TRoomChanged& m) {
  namespace f = room_changed;
  RecordWriter w(f::kSize);
  w.u32(0, kRoomChanged)
      .u32(f::kRoom, m.room)
      .text(f::kName, 40, m.name)
      .u8(f::kMaxSpeakers, m.max_speakers)
      .text(f::kDescription, 100, m.description)
      .u8(f::kOpenFlag, m.open_flag)
      .u8(f::kWarningLevel, m.warning_level);
  return w.take();
}

std::optional<TRoomChanged> ReadRoomChanged(std::span<const std::uint8_t> message) {
  namespace f = room_changed;
  auto r = OpenMessage(message, kRoomChanged, f::kSize);
  if (!r) return std::nullopt;
  TRoomChanged m;
  m.room = r->u32(f::kRoom);
  m.name = r->text(f::kName, 40);
  m.max_speakers = r->u8(f::kMaxSpeakers);
  m.description = r->text(f::kDescription, 100);
  m.open_flag = r->u8(f::kOpenFlag);
  m.warning_level = r->u8(f::kWarningLevel);
  return m;
}

}  // namespace kiv::room_wire
