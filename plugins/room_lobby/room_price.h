// What a room costs and whether a create or modify request may go out: the checks the room
// information window runs, in their order, before it sends anything. Pure functions, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::room_lobby {

// Rooms are created in this category only.
inline constexpr std::uint32_t kCreateCategory = 4;

// The price of one rental day: the server's price, or for a user type that may abate (the price
// div 100) times the server's percentage. 64-bit, so no product wraps.
std::uint64_t RoomPricePerDay(std::uint32_t price, std::uint32_t abate_percent, bool may_abate);

// A create or modify request as the window's fields give it.
struct TRoomRequestFields {
  bool modify = false;
  std::string name;
  std::int64_t days = 0;          // the total days after the request
  std::int64_t current_days = 0;  // the room's open days now (modifying)
  std::int64_t minimum_days = 0;
  std::uint64_t price_per_day = 0;
  std::uint64_t money = 0;
  std::uint32_t category = 0;
};

// Why a request may not go out: the text, and whether it goes to the message window rather than
// the window's alert line.
struct TRoomRefusal {
  std::string text;
  bool message_window = false;
};

// The first check the fields fail, or nothing when the request may go out.
std::optional<TRoomRefusal> CheckRoomRequest(const TRoomRequestFields& fields);

// What the request costs: the price of every day (creating) or of the added days (modifying).
std::uint64_t RoomRequestCost(const TRoomRequestFields& fields);

}  // namespace kiv::room_lobby
