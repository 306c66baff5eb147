// The update messages between the updater and the update server (the payload of one reliable
// transport message, little-endian). Offsets count from the start of the message, code included.
//   request       0x00060000, 36 bytes: version string[20] at 4, status 0 at 25.
//   announcement  0x00060000: status at 25 (2: nothing to give), file count at 28, description
//                 length n at 32, n bytes of GBK description at 36.
//   file piece    0x00060001: last at 4, name string[42] at 5, whole size at 48, piece length m at
//                 52, m bytes at 56.
// No I/O: the server builds what it sends here and the updater reads it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/wire.h"

namespace kiv::update {

inline constexpr std::uint32_t kCodeUpdate = 0x00060000;
inline constexpr std::uint32_t kCodePiece = 0x00060001;
inline constexpr std::size_t kRequestSize = 36;
inline constexpr std::size_t kAnnouncementHeadSize = 36;
inline constexpr std::size_t kPieceHeadSize = 56;
inline constexpr std::uint8_t kStatusNothing = 2;
inline constexpr std::uint8_t kStatusUpdate = 1;
inline constexpr std::size_t kVersionBytes = 20;
inline constexpr std::size_t kNameBytes = 42;
// Field offsets.
namespace request {
inline constexpr std::size_t kVersion = 4;  // string[20]
inline constexpr std::size_t kStatus = 25;
}  // namespace request
namespace announcement {
inline constexpr std::size_t kStatus = 25;
inline constexpr std::size_t kFileCount = 28;
inline constexpr std::size_t kDescriptionSize = 32;
}  // namespace announcement
namespace piece {
inline constexpr std::size_t kLast = 4;
inline constexpr std::size_t kName = 5;  // string[42]
inline constexpr std::size_t kWholeSize = 48;
inline constexpr std::size_t kSize = 52;
}  // namespace piece
// Bytes of file in one piece.
inline constexpr std::size_t kPieceBytes = 16 * 1024;

Bytes BuildRequest(std::string_view version);
// The version text (UTF-8) of a request; nothing when it is too short.
std::optional<std::string> ParseRequest(std::span<const std::uint8_t> message);

struct TAnnouncement {
  std::uint8_t status = kStatusUpdate;
  std::uint32_t file_count = 0;
  std::string description;  // UTF-8
};
Bytes BuildAnnouncement(const TAnnouncement& a);
std::optional<TAnnouncement> ParseAnnouncement(std::span<const std::uint8_t> message, std::string* error);

struct TPiece {
  bool last = false;
  std::string name;  // UTF-8, as sent
  std::uint32_t whole_size = 0;
  std::span<const std::uint8_t> bytes;  // inside the message
};
// False when the name does not fit its field.
bool BuildPiece(const TPiece& piece, Bytes& out);
std::optional<TPiece> ParsePiece(std::span<const std::uint8_t> message, std::string* error);

}  // namespace kiv::update
