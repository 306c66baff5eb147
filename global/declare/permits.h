// The service's permission table: what each user type may do. The client's global manager holds a
// copy it may refill (PermitArray); the server checks the same defaults. No I/O, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv {

enum class TPermitType : std::uint8_t {
  UserType,  // not a permission: the row's user type
  Chat,
  Order,
  PrivateChat,
  EnterFullRoom,
  EnterCloseRoom,
  EnterLockRoom,
  EnterRoomChat,
  AutoSpeak,
  WatchHideChat,
  HideChatPopup,
  HideChat,
  KickOut,
  UnKickOut,
  BroadCast,
  HideEnterRoom,
  Present,
  AddFriend,
  AddMoney,
  Mall,
  Bank,
  Modify,
  Effect,
  CustomFace,
  LockPC,
  Abate,
};
inline constexpr std::size_t kPermitTypeCount = 26;
inline constexpr std::size_t kPermitRowCount = 12;

// One row per user type: byte UserType holds the type, every other byte is 1 when permitted.
using TPermitRow = std::array<std::uint8_t, kPermitTypeCount>;
using TPermitArray = std::array<TPermitRow, kPermitRowCount>;

// The table as the service defines it. Rows in storage order: user types 20 (guest, nothing
// permitted), 0, 1, 3, 4, 5, 7, 8, 6, 13, 14, 15. Types without a row have no permission at all.
TPermitArray DefaultPermitArray();
// Whether `user_type` has `permit` in `table`: the last row for that type decides; false when no row
// matches or `permit` is UserType.
bool CheckPermitIn(const TPermitArray& table, std::uint8_t user_type, TPermitType permit);

}  // namespace kiv
