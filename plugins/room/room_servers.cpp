#include "room_servers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <thread>

#include "manager/global_manager.h"
#include "udp_interface.h"

namespace kiv::room {

TRoomServers::~TRoomServers() { Close(); }

void TRoomServers::SetAddress(TServer server, const WireAddress& address) { Link(server).address = address; }

void TRoomServers::Hold(TServer server, std::uint16_t handle) {
  if (Link(server).handle != handle) Drop(server);
  Link(server).handle = handle;
  if (server == TServer::kRoom && GlobalManager) GlobalManager->RoomServer = handle;
}

std::optional<TServer> TRoomServers::Lost(std::uint16_t remote) {
  for (TServer server : {TServer::kRoom, TServer::kData}) {
    if (remote == 0 || Link(server).handle != remote) continue;
    Forget(server);
    return server;
  }
  return std::nullopt;
}

void TRoomServers::Drop(TServer server) {
  const std::uint16_t handle = Link(server).handle;
  Forget(server);
  if (handle != 0) UDPDisConnect(handle);
}

void TRoomServers::Close() {
  Drop(TServer::kData);
  Drop(TServer::kRoom);
}

bool TRoomServers::Send(TServer server, std::span<const std::uint8_t> message) const {
  const std::uint16_t handle = Link(server).handle;
  if (handle == 0) return false;
  return UDPSendData(handle, message.data(), static_cast<std::uint32_t>(message.size()), 0, 0, 0);
}

void TRoomServers::Forget(TServer server) {
  TLink& link = Link(server);
  if (server == TServer::kRoom && link.handle != 0 && GlobalManager &&
      GlobalManager->RoomServer == link.handle)
    GlobalManager->RoomServer = 0;
  link.handle = 0;
}

std::uint16_t ConnectAfresh(const WireAddress& address, std::uint32_t timeout_ms) {
  QElapsedTimer waited;
  waited.start();
  while (UDPConnected(address.ip.c_str(), address.port) && waited.elapsed() < timeout_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<std::uint16_t>(UDPConnect(address.ip.c_str(), address.port, timeout_ms) & 0xFFFF);
}

const char* ServerName(TServer server) {
  return server == TServer::kRoom ? "聊天室服务端" : "聊天室数据服务端";
}

}  // namespace kiv::room
