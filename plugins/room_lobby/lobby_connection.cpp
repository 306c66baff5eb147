#include "lobby_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <chrono>
#include <thread>

#include "manager/global_manager.h"
#include "udp_interface.h"

namespace kiv::room_lobby {

TLobbyConnection::TLobbyConnection(int tick_ms, std::uint32_t connect_timeout_ms)
    : connect_timeout_ms_(connect_timeout_ms) {
  timer_.setObjectName(QStringLiteral("LobbyCountdown"));
  timer_.setInterval(tick_ms);
  connect(&timer_, &QTimer::timeout, this, &TLobbyConnection::Tick);
}

TLobbyConnection::~TLobbyConnection() {
  if (handle_ != 0) UDPDisConnect(handle_);
  Drop();
}

bool TLobbyConnection::Connect() {
  if (GlobalManager->RunState != kRunSignedIn) return true;
  countdown_ = kCountdownTicks;
  // A running countdown keeps its phase, as a window timer that is enabled again does.
  if (!timer_.isActive()) timer_.start();
  QPointer<TLobbyConnection> alive(this);
  const char* address = GlobalManager->ChatRoomServerIP.c_str();
  const std::uint16_t port = GlobalManager->ChatRoomServerPort;
  QElapsedTimer waited;
  waited.start();
  // An association to the lobby that is not held is one being closed (after the countdown, or by a
  // manager before this one): requests sent on it would be lost with it, so a new one is made once
  // it is gone.
  while (handle_ == 0 && UDPConnected(address, port) && waited.elapsed() < connect_timeout_ms_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!alive) return false;
  }
  const std::uint32_t handle = UDPConnect(address, port, connect_timeout_ms_);
  if (!alive) return false;  // freed while the connection was made
  handle_ = static_cast<std::uint16_t>(handle & 0xFFFF);
  GlobalManager->ChatRoomServer = handle_;
  if (handle_ != 0) return true;
  GlobalManager->ShowMessage(QStringLiteral("连接服务器失败."));
  return false;
}

bool TLobbyConnection::Send(std::span<const std::uint8_t> message) const {
  if (handle_ == 0) return false;
  return UDPSendData(handle_, message.data(), static_cast<std::uint32_t>(message.size()), 0, 0, 0);
}

void TLobbyConnection::Lost(std::uint16_t remote) {
  if (IsLobby(remote)) Drop();
}

void TLobbyConnection::Tick() {
  if (--countdown_ > 0) return;
  const std::uint16_t handle = handle_;
  Drop();
  if (handle != 0) UDPDisConnect(handle);
}

void TLobbyConnection::Drop() {
  timer_.stop();
  countdown_ = 0;
  if (handle_ != 0 && GlobalManager && GlobalManager->ChatRoomServer == handle_)
    GlobalManager->ChatRoomServer = 0;
  handle_ = 0;
}

}  // namespace kiv::room_lobby
