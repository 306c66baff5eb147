// TLobbyConnection: the room lobby's one connection to the lobby server, made on demand before
// every request and closed when the user has made none for a while.
//
// Connect re-arms a countdown of three ticks (ten seconds each by default) and connects to the lobby
// address the login reply named (the global manager's ChatRoomServerIP and ChatRoomServerPort); the
// handle is published as the global manager's ChatRoomServer. The third tick after the last
// request closes the connection, so it lives 20 to 30 s past it.
//
// Trust: a message counts as the lobby server's only when it arrives on the connection this object
// made and still holds. Once that connection is closed or lost, nothing from its handle is believed,
// even when the transport gives the number to another peer.
//
// Threads: main thread only (the transport delivers there; Connect lets window events run while it
// waits).
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <span>

namespace kiv::room_lobby {

class TLobbyConnection : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCountdownTicks = 3;

  // `tick_ms`: the countdown's tick; `connect_timeout_ms`: how long a connection may take.
  TLobbyConnection(int tick_ms, std::uint32_t connect_timeout_ms);
  // Closes the connection it holds.
  ~TLobbyConnection() override;
  TLobbyConnection(const TLobbyConnection&) = delete;
  TLobbyConnection& operator=(const TLobbyConnection&) = delete;

  // Signed in: re-arms the countdown and connects (at once when the connection stands); false, with
  // "连接服务器失败." shown, when no connection came about. Not signed in: true, and requests go out
  // on whatever connection is held.
  bool Connect();
  // Sends one request on the held connection; false when there is none.
  bool Send(std::span<const std::uint8_t> message) const;
  // Whether `remote` is the held connection.
  bool IsLobby(std::uint16_t remote) const { return remote != 0 && remote == handle_; }
  // The transport lost `remote`: when it is the held connection, it is dropped.
  void Lost(std::uint16_t remote);

  // One tick of the countdown; the third closes the connection.
  void Tick();
  int Countdown() const { return countdown_; }
  std::uint16_t Handle() const { return handle_; }
  const QTimer& Timer() const { return timer_; }

 private:
  void Drop();

  QTimer timer_;
  std::uint32_t connect_timeout_ms_;
  int countdown_ = 0;
  std::uint16_t handle_ = 0;
};

}  // namespace kiv::room_lobby
