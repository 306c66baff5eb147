// "ChatRoomInfo.dat": the user's room groups on disk, in the user's folder. An 8-byte header (u32
// owner's user code, u32 version RoomFileVersion) and then one 47-byte record per room (u32 room id,
// string[40] name, u8 group 1..3, u8 open flag), groups 1, 2 and 3 in that order. Written to a
// replacement file and renamed over the old one, so a crash leaves the old or the new file. No Qt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/wire.h"
#include "declare/declare.h"

namespace kiv::room_lobby {

inline constexpr const char* kRoomFileName = "ChatRoomInfo.dat";
inline constexpr std::size_t kRoomFileHeaderSize = 8;
inline constexpr std::size_t kRoomFileRecordSize = 47;
// A file of more records than this is not the client's own (three groups, the list reply holds at
// most 255 rooms) and is not read.
inline constexpr std::size_t kMaxRoomFileRecords = 1024;

// The file's bytes for `rooms` (each record takes the room's group field).
Bytes RoomFileBytes(std::uint32_t owner, const std::vector<TRoomInfo>& rooms);
// Writes the file, creating its folder when missing. False when it cannot be written (the old file
// stays as it was).
bool SaveRoomFile(const std::filesystem::path& file, std::uint32_t owner,
                  const std::vector<TRoomInfo>& rooms);
// The rooms of the file (room id, name, group, open flag; the other fields zero). Nothing when the
// file is missing, belongs to another user, has another version, is not whole records or holds
// more than kMaxRoomFileRecords.
std::optional<std::vector<TRoomInfo>> LoadRoomFile(const std::filesystem::path& file, std::uint32_t owner);

}  // namespace kiv::room_lobby
