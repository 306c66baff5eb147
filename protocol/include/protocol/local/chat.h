// The local messages the chat plug-in ("KivChat") receives through the plug-in host
// (PluginManager->DealMessage("KivChat", code, data, size)). Whoever sends one includes this.
#pragma once

#include <cstdint>

namespace kiv::chat_messages {

inline constexpr const char* kPlugin = "KivChat";

// Each of these carries a u32 user code (the friend).
inline constexpr std::uint32_t kMsgOpenChat = 0x70005;
inline constexpr std::uint32_t kMsgRefreshChat = 0x70006;  // the friend's data changed
inline constexpr std::uint32_t kMsgViewRecords = 0x70007;  // no data (user 0): the system messages
inline constexpr std::uint32_t kMsgStartVoice = 0x70010;
inline constexpr std::uint32_t kMsgStartFile = 0x70011;
inline constexpr std::uint32_t kMsgStartVideo = 0x70012;
// No data: show every chat record.
inline constexpr std::uint32_t kMsgViewAllRecords = 0x70008;
// data: one u8, 1 on entry; the chat plug-in sets it to 0 to stop a friend-list refresh.
inline constexpr std::uint32_t kMsgBeforeRefresh = 0x70013;
// No data: the user's own photo changed.
inline constexpr std::uint32_t kMsgOwnPhotoChanged = 0x70019;

}  // namespace kiv::chat_messages
