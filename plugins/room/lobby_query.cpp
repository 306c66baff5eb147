#include "lobby_query.h"

#include "manager/global_manager.h"
#include "udp_interface.h"

namespace kiv::room {

namespace lw = lobby_wire;

TLobbyQuery::~TLobbyQuery() { CloseOwn(); }

std::uint16_t TLobbyQuery::Connect() {
  if (GlobalManager->ChatRoomServer != 0)
    return static_cast<std::uint16_t>(GlobalManager->ChatRoomServer & 0xFFFF);
  if (own_ != 0) return own_;
  const std::uint32_t handle = UDPConnect(GlobalManager->ChatRoomServerIP.c_str(),
                                          GlobalManager->ChatRoomServerPort, connect_timeout_ms_);
  return static_cast<std::uint16_t>(handle & 0xFFFF);
}

bool TLobbyQuery::Ask(std::uint16_t lobby, std::uint32_t room) {
  asked_ = 0;
  asked_on_ = 0;
  if (lobby == 0) return false;
  if (lobby != GlobalManager->ChatRoomServer) own_ = lobby;
  const TMe& me = *GlobalManager->Me;
  lw::TEnter m;
  m.room = room;
  m.user = me.UserCode();
  m.nickname = me.nickname.str();
  m.face = me.face;
  m.camera = me.camera;
  const Bytes request = lw::BuildEnter(m);
  if (!UDPSendData(lobby, request.data(), static_cast<std::uint32_t>(request.size()), 0, 0, 0)) return false;
  asked_on_ = lobby;
  asked_ = room;
  asked_since_.start();
  return true;
}

bool TLobbyQuery::Waiting(std::int64_t patience_ms) const {
  return asked_ != 0 && asked_since_.isValid() && asked_since_.elapsed() < patience_ms;
}

std::optional<lw::TEnterReply> TLobbyQuery::Answer(std::uint16_t remote,
                                                   std::span<const std::uint8_t> message) {
  if (asked_ == 0 || remote != asked_on_) return std::nullopt;
  std::optional<lw::TEnterReply> reply = lw::ReadEnterReply(message);
  if (!reply || reply->type != lw::enter_reply::kFromLobby || reply->room != asked_) return std::nullopt;
  asked_ = 0;
  asked_on_ = 0;
  CloseOwn();
  return reply;
}

void TLobbyQuery::Lost(std::uint16_t remote) {
  if (remote == 0) return;
  if (remote == own_) own_ = 0;
  if (remote == asked_on_) {
    asked_on_ = 0;
    asked_ = 0;
  }
}

void TLobbyQuery::CloseOwn() {
  const std::uint16_t own = own_;
  own_ = 0;
  // The lobby plug-in may have taken the same association meanwhile; then it is its to close.
  if (own != 0 && GlobalManager && own != GlobalManager->ChatRoomServer) UDPDisConnect(own);
}

}  // namespace kiv::room
