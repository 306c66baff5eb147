// ChatRoomI_Servers: the room's two server connections, the room server (entering, members, states,
// room changes, settings) and the room data server (media, chat, the relay), with the addresses the
// lobby named for them.
//
// Trust: a message is the room server's only when it arrives on the connection held for it. A
// connection that is lost or closed is forgotten at once (Lost, Drop), so nothing that later arrives
// on its handle, which the transport may give to another peer, is believed. The room server's
// connection is published as the global manager's RoomServer while it is held.
//
// Connecting is the owner's: UDPConnect lets window events run, and the owner may be freed meanwhile,
// so the owner connects and then hands the handle over (Hold).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/wire.h"

namespace kiv::room {

enum class TServer : std::uint8_t { kRoom, kData };

class TRoomServers {
 public:
  TRoomServers() = default;
  // Closes both connections (Close).
  ~TRoomServers();
  TRoomServers(const TRoomServers&) = delete;
  TRoomServers& operator=(const TRoomServers&) = delete;

  void SetAddress(TServer server, const WireAddress& address);
  const WireAddress& Address(TServer server) const { return Link(server).address; }
  // Takes `handle` (a new connection to that server) as the held connection.
  void Hold(TServer server, std::uint16_t handle);
  std::uint16_t Handle(TServer server) const { return Link(server).handle; }
  bool IsRoomServer(std::uint16_t remote) const { return remote != 0 && remote == room_.handle; }
  bool Holds(std::uint16_t remote) const {
    return remote != 0 && (remote == room_.handle || remote == data_.handle);
  }
  // The transport lost `remote`: when it is a held connection it is forgotten; which server it was.
  std::optional<TServer> Lost(std::uint16_t remote);
  // Forgets the held connection of that server and closes it.
  void Drop(TServer server);
  // Closes the data server's connection, then the room server's.
  void Close();
  // Sends one message on the held connection; false when none is held.
  bool Send(TServer server, std::span<const std::uint8_t> message) const;

 private:
  struct TLink {
    WireAddress address;
    std::uint16_t handle = 0;
  };
  TLink& Link(TServer server) { return server == TServer::kRoom ? room_ : data_; }
  const TLink& Link(TServer server) const { return server == TServer::kRoom ? room_ : data_; }
  void Forget(TServer server);

  TLink room_;
  TLink data_;
};

// Connects to `address` (UDPConnect, up to `timeout_ms`) with a new association. One that is still
// there is being closed (this program left a room there a moment ago) and would take requests down
// with it, so its end is awaited first, within the same time. Window events run meanwhile: the caller
// checks that it still exists. 0 when no connection came about.
std::uint16_t ConnectAfresh(const WireAddress& address, std::uint32_t timeout_ms);

// The server's name in the room's notices: "聊天室服务端" or "聊天室数据服务端".
const char* ServerName(TServer server);

}  // namespace kiv::room
