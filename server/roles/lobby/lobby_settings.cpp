#include "lobby_settings.h"

namespace kiv::server::lobby {

lobby_wire::TRoomSetup SettingsMessage(std::uint8_t type, std::uint32_t user, std::uint32_t room,
                                       const TRoomSettings& s) {
  lobby_wire::TRoomSetup m;
  m.type = type;
  m.user = user;
  m.room = room;
  m.opaque = s.opaque;
  m.background = s.background;
  m.background_mode = s.background_mode;
  m.welcome = s.welcome;
  m.public_chat = s.public_chat;
  m.deputy = s.deputy;
  m.managers_unblock = s.managers_unblock;
  m.icon = s.icon;
  return m;
}

}  // namespace kiv::server::lobby
