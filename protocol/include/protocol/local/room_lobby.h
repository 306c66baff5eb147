// The local messages the room lobby plug-in ("KivChatRoom") receives through the plug-in host
// (PluginManager->DealMessage("KivChatRoom", code, data, size)). Whoever sends one includes this.
#pragma once

#include <cstdint>

namespace kiv::room_lobby_messages {

inline constexpr const char* kPlugin = "KivChatRoom";

// data: u32 room id: show the room's details.
inline constexpr std::uint32_t kMsgViewRoom = 0x70031;
// data: u32 room id: open the room's details for editing.
inline constexpr std::uint32_t kMsgModifyRoom = 0x70032;
// data: the TRoomInfo record of the room the user was kicked out of (the lobby takes no action on it).
inline constexpr std::uint32_t kMsgKickedOut = 0x70037;
// data: u32 room id: enter the room a moment later (after the sender's own handler has returned).
inline constexpr std::uint32_t kMsgEnterRoomLater = 0x70040;
// data: u32 room id: collect the room as a favourite.
inline constexpr std::uint32_t kMsgCollectRoom = 0x70041;
// data: u32 room id: enter the room at once.
inline constexpr std::uint32_t kMsgEnterRoom = 0x70042;
// data: u32 category id: show the lobby window on page 1 of that category.
inline constexpr std::uint32_t kMsgShowCategory = 0x70043;
// No data: the lobby window takes back its own caption and hides its room tab (the room was left).
inline constexpr std::uint32_t kMsgRoomTabHidden = 0x70045;
// data: zero-terminated text: the lobby window takes it as its caption and shows its room tab.
inline constexpr std::uint32_t kMsgRoomTabShown = 0x70046;
// data: u32 room id: make the user an administrator of that room (collection kind 2).
inline constexpr std::uint32_t kMsgAddMeAsManager = 0x70047;
// No data: the user's own data (the balance) changed; the lobby's user header is refreshed.
inline constexpr std::uint32_t kMsgRefreshOwnData = 0x70050;

}  // namespace kiv::room_lobby_messages
