// The lobby's rules that need no connection: what a room costs, the dates rooms are rented by, the
// permissions of user types, and the bounds of pages and lists. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/wire.h"
#include "declare/permits.h"

namespace kiv::server::lobby {

// Rooms on one page of a category or a search: five rows of the client's three tiles, 25 + 15 × 259
// = 3910 bytes, so a page stays under 4 KiB (four transport fragments), while the client's one-byte
// page numbers still reach 3825 rooms of a category.
inline constexpr std::size_t kRoomsPerPage = 15;
// The list reply counts its entries in one byte: the own rooms (at most rooms_per_user, 50) and
// the favourites together.
inline constexpr std::size_t kMaxListed = 255;
inline constexpr std::size_t kMaxFavourites = 200;
inline constexpr std::size_t kMaxManagers = 10;
// One reply lists them: 9 + 200 × 4 bytes stays in one transport fragment.
inline constexpr std::size_t kMaxBlackList = 200;
// What a new room may ask for.
inline constexpr std::uint16_t kMaxMembersOfNewRoom = 100;
inline constexpr std::uint8_t kMaxSpeakers = 10;
// The kind of room a user creates ("小型").
inline constexpr std::uint8_t kCreatedRoomKind = 1;

// `t` as a day-count date: days since 1899-12-30, in the server's local time (as the client reads
// the rental start and its expiry).
double DayCount(std::time_t t);

bool Permitted(std::uint8_t user_type, TPermitType permit);

// What `days` days of a room cost a user of `user_type` with the server parameters `parameters`
// (the 0x10000 message): the price per day at offset 124; for a user type with the Abate
// permission (price per day div 100) × the percentage at offset 116. In 64 bits, as the client
// computes the price it shows.
std::int64_t RoomPrice(const Bytes& parameters, std::uint8_t user_type, std::int64_t days);
// The least days a new room is rented for (offset 348).
std::uint32_t MinimumDays(const Bytes& parameters);

}  // namespace kiv::server::lobby
