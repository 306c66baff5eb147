// A room's settings as the 0x50060 message carries them: the lobby's answers to the administration
// window and the room node's pushes to the members (type byte 1).
#pragma once

#include <cstdint>

#include "lobby_store.h"
#include "protocol/lobby.h"

namespace kiv::server::lobby {

// The message of `room`'s settings `s` with `type` (a reply's result, or 1 pushed) for `user`.
lobby_wire::TRoomSetup SettingsMessage(std::uint8_t type, std::uint32_t user, std::uint32_t room,
                                       const TRoomSettings& s);

}  // namespace kiv::server::lobby
