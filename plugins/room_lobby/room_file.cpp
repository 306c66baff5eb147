#include "room_file.h"

#include <fstream>
#include <iterator>

#include "base/files.h"
#include "base/wire.h"

namespace kiv::room_lobby {

namespace {

constexpr std::size_t kRoom = 0, kName = 4, kGroup = 45, kOpenFlag = 46;

}  // namespace

Bytes RoomFileBytes(std::uint32_t owner, const std::vector<TRoomInfo>& rooms) {
  RecordWriter w(kRoomFileHeaderSize + rooms.size() * kRoomFileRecordSize);
  w.u32(0, owner).i32(4, RoomFileVersion);
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    const std::size_t at = kRoomFileHeaderSize + i * kRoomFileRecordSize;
    w.u32(at + kRoom, rooms[i].RoomID)
        .gbk(at + kName, 40, rooms[i].RoomName.Gbk())
        .u8(at + kGroup, rooms[i].Group)
        .u8(at + kOpenFlag, rooms[i].OpenFlag);
  }
  return w.take();
}

bool SaveRoomFile(const std::filesystem::path& file, std::uint32_t owner,
                  const std::vector<TRoomInfo>& rooms) {
  if (!MakeDir(file.parent_path())) return false;
  return WriteFileAtomic(file, RoomFileBytes(owner, rooms));
}

std::optional<std::vector<TRoomInfo>> LoadRoomFile(const std::filesystem::path& file, std::uint32_t owner) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size < kRoomFileHeaderSize || (size - kRoomFileHeaderSize) % kRoomFileRecordSize != 0 ||
      (size - kRoomFileHeaderSize) / kRoomFileRecordSize > kMaxRoomFileRecords)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  const Bytes bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() != size) return std::nullopt;
  RecordReader r(bytes);
  if (r.u32(0) != owner || r.i32(4) != RoomFileVersion) return std::nullopt;
  std::vector<TRoomInfo> rooms;
  for (std::size_t at = kRoomFileHeaderSize; at < bytes.size(); at += kRoomFileRecordSize) {
    TRoomInfo room{};
    room.RoomID = r.u32(at + kRoom);
    room.RoomName.SetGbk(r.gbk(at + kName, 40));
    room.Group = r.u8(at + kGroup);
    room.OpenFlag = r.u8(at + kOpenFlag);
    rooms.push_back(room);
  }
  return rooms;
}

}  // namespace kiv::room_lobby
