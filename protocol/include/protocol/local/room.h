// The local messages the room plug-in ("KivChatRoom_Inside") receives through the plug-in host
// (PluginManager->DealMessage("KivChatRoom_Inside", code, data, size)). Whoever sends one includes this.
#pragma once

#include <cstdint>

namespace kiv::room_messages {

inline constexpr const char* kPlugin = "KivChatRoom_Inside";

// data: the 41-byte TChatRoomServerInfo of the room the lobby server admitted the user to.
inline constexpr std::uint32_t kMsgRoomServer = 0x70034;

}  // namespace kiv::room_messages
