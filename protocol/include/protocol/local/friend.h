// The local messages the friends plug-in ("KivFriend") receives through the plug-in host
// (PluginManager->DealMessage("KivFriend", code, data, size)). Whoever sends one includes this.
#pragma once

#include <cstdint>

namespace kiv::friend_messages {

inline constexpr const char* kPlugin = "KivFriend";

// data: u32 user code to look up at once, or 0 (or none): open the search window.
inline constexpr std::uint32_t kMsgOpenSearch = 0x70002;
// No data: send the user's state to every friend.
inline constexpr std::uint32_t kMsgSendState = 0x70003;
// data: u32 user code: show that user's profile.
inline constexpr std::uint32_t kMsgShowProfile = 0x70004;
// No data: the same as kMsgSendState (sent after the user's own photo or settings changed).
inline constexpr std::uint32_t kMsgSendStateAgain = 0x70019;
// data: u32 room id: open the room invitation window.
inline constexpr std::uint32_t kMsgInvite = 0x70040;
// data: u32 user code: a chat with that friend waits unread (the friend list marks it).
inline constexpr std::uint32_t kMsgChatListAdd = 0x70042;
// data: u32 user code: the waiting chat was read; the friend list is redrawn.
inline constexpr std::uint32_t kMsgChatListRemove = 0x70043;

}  // namespace kiv::friend_messages
