#include "protocol/lobby.h"

namespace kiv::lobby_wire {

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
  RecordReader r(message);
  if (!r.has(0, enter::kSize) || r.u32(0) != kEnter) return std::nullopt;
  TEnter m;
  m.room = r.u32(enter::kRoom);
  m.user = r.u32(enter::kUser);
  m.nickname = r.text(enter::kNickname, 40);
  m.face = r.u8(enter::kFace);
  m.camera = r.u8(enter::kCamera);
  m.password = r.text(enter::kPassword, 40);
  m.password_digest = r.gbk(enter::kPasswordDigest, 20);
  m.machine_digest = r.gbk(enter::kMachineDigest, 32);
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
  RecordReader r(message);
  if (!r.has(0, enter_reply::kSize) || r.u32(0) != kEnterReply) return std::nullopt;
  TEnterReply m;
  m.type = r.u8(enter_reply::kType);
  m.result = r.u8(enter_reply::kResult);
  m.room = r.u32(enter_reply::kRoom);
  m.server = r.address(enter_reply::kServer);
  m.second_server = r.address(enter_reply::kSecondServer);
  m.flag = r.u8(enter_reply::kFlag);
  return m;
}

}  // namespace kiv::lobby_wire
