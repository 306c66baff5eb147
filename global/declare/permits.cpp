#include "declare/permits.h"

#include <initializer_list>

namespace kiv {

namespace {

using P = TPermitType;

struct PermitRowDefinition {
  std::uint8_t user_type;
  std::initializer_list<TPermitType> permits;
};

// The types that share the full set of a paying member (7, 8, 6) and the sales accounts (13 .. 15).
constexpr std::initializer_list<TPermitType> kRichPermits = {
    P::Chat,          P::Order,         P::PrivateChat, P::EnterFullRoom, P::EnterRoomChat, P::AutoSpeak,
    P::WatchHideChat, P::HideChatPopup, P::HideChat,    P::UnKickOut,     P::BroadCast,     P::Present,
    P::AddFriend,     P::AddMoney,      P::Mall,        P::Bank,          P::Modify,        P::Effect,
    P::CustomFace,    P::LockPC,        P::Abate};
constexpr std::initializer_list<TPermitType> kSalesPermits = {
    P::Chat,          P::Order,     P::PrivateChat, P::EnterFullRoom,
    P::EnterRoomChat, P::AutoSpeak, P::AddFriend,   P::Bank};

}  // namespace

TPermitArray DefaultPermitArray() {
  const PermitRowDefinition rows[kPermitRowCount] = {
      {20, {}},
      {0,
       {P::Chat, P::Order, P::PrivateChat, P::BroadCast, P::Present, P::AddFriend, P::Mall, P::Bank,
        P::Modify}},
      {1,
       {P::Chat, P::Order, P::PrivateChat, P::EnterFullRoom, P::EnterRoomChat, P::BroadCast, P::Present,
        P::AddFriend, P::AddMoney, P::Mall, P::Bank, P::Modify, P::Effect, P::CustomFace, P::LockPC,
        P::Abate}},
      {3,
       {P::Chat, P::Order, P::EnterFullRoom, P::EnterCloseRoom, P::EnterLockRoom, P::EnterRoomChat,
        P::AutoSpeak, P::WatchHideChat, P::HideChatPopup, P::UnKickOut, P::BroadCast, P::Present,
        P::AddFriend, P::Bank}},
      {4,
       {P::EnterFullRoom, P::EnterCloseRoom, P::EnterLockRoom, P::WatchHideChat, P::HideChatPopup,
        P::HideEnterRoom}},
      {5,
       {P::Chat, P::Order, P::EnterFullRoom, P::EnterCloseRoom, P::EnterLockRoom, P::EnterRoomChat,
        P::AutoSpeak, P::WatchHideChat, P::HideChatPopup, P::KickOut, P::UnKickOut, P::BroadCast,
        P::HideEnterRoom}},
      {7, kRichPermits},
      {8, kRichPermits},
      {6, kRichPermits},
      {13, kSalesPermits},
      {14, kSalesPermits},
      {15, kSalesPermits},
  };
  TPermitArray table{};
  for (std::size_t i = 0; i < kPermitRowCount; ++i) {
    table[i][static_cast<std::size_t>(P::UserType)] = rows[i].user_type;
    for (TPermitType permit : rows[i].permits) table[i][static_cast<std::size_t>(permit)] = 1;
  }
  return table;
}

bool CheckPermitIn(const TPermitArray& table, std::uint8_t user_type, TPermitType permit) {
  auto index = static_cast<std::size_t>(permit);
  if (permit == P::UserType || index >= kPermitTypeCount) return false;
  const TPermitRow* match = nullptr;
  for (const TPermitRow& row : table) {
    if (row[static_cast<std::size_t>(P::UserType)] == user_type) match = &row;
  }
  return match != nullptr && (*match)[index] != 0;
}

}  // namespace kiv
