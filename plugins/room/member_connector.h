// ChatRoomI_Connect: the member connection tasks of small rooms. Each task waits its delay, connects
// to a member's own address (UDPConnect, which waits up to the given time-out) and hands the handle,
// 0 when no connection came about, to the main thread, where the manager says hello on it.
//
// One thread per task: a connection waits for the main thread to read its answer, so it cannot run
// there. Freeing the connector ends the tasks still waiting their delay at once and drops every
// result still to come; a task that is connecting ends with its connection attempt (at the latest
// when the transport stops), and is joined then, before the program's code goes away.
//
// Threads: construct, Start and free on the main thread; results arrive there.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/wire.h"

namespace kiv::room {

class TMemberConnector : public QObject {
  Q_OBJECT

 public:
  using TConnected = std::function<void(std::uint32_t member, std::uint16_t handle)>;

  TMemberConnector(std::uint32_t connect_timeout_ms, TConnected on_connected);
  ~TMemberConnector() override;
  TMemberConnector(const TMemberConnector&) = delete;
  TMemberConnector& operator=(const TMemberConnector&) = delete;

  // Connects to `member` at `address` after `delay_ms`.
  void Start(std::uint32_t member, const WireAddress& address, int delay_ms);

 private:
  struct TTasks;

  std::uint32_t connect_timeout_ms_;
  TConnected on_connected_;
  std::shared_ptr<TTasks> tasks_;
};

}  // namespace kiv::room
