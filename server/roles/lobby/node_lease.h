// This node's registration as a host of rooms: its room and data addresses in the lobby store with a
// lease, renewed a third of the lease's length before it runs out, from a thread of its own, so the
// lobby of every node places rooms only on nodes that still run. A node that stops cleanly ends its
// lease at once; one that dies or stops answering loses its rooms once the lease has run out. A node
// that starts or stops holds no members: the people counts of the rooms placed on it are cleared.
//
// Threads: Start and Stop from the thread that owns the lease; the renewals on the lease's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/wire.h"
#include "lobby_store.h"

namespace kiv::server {

class TNodeLease {
 public:
  TNodeLease(ILobbyStore& store, std::string node, WireAddress room, WireAddress data,
             std::int64_t lease_seconds, std::function<void(const std::string&)> log);
  ~TNodeLease() { Stop(); }
  TNodeLease(const TNodeLease&) = delete;
  TNodeLease& operator=(const TNodeLease&) = delete;

  // Registers the node (throws when the store fails) and starts renewing.
  void Start();
  // Stops renewing and ends the lease.
  void Stop();

 private:
  void Run();
  bool Renew();

  ILobbyStore& store_;
  const std::string node_;
  const WireAddress room_, data_;
  const std::int64_t lease_seconds_;
  const std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool failing_ = false;  // the last renewal failed (logged once until one succeeds)
  std::thread thread_;
};

}  // namespace kiv::server
