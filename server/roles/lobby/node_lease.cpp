#include "node_lease.h"

#include <algorithm>
#include <ctime>
#include <exception>

namespace kiv::server {

TNodeLease::TNodeLease(ILobbyStore& store, std::string node, WireAddress room, WireAddress data,
                       std::int64_t lease_seconds, std::function<void(const std::string&)> log)
    : store_(store),
      node_(std::move(node)),
      room_(std::move(room)),
      data_(std::move(data)),
      lease_seconds_(lease_seconds),
      log_(std::move(log)) {}

void TNodeLease::Start() {
  store_.ClearPeopleOn(node_);
  store_.RenewNode(node_, room_, data_, static_cast<std::int64_t>(std::time(nullptr)), lease_seconds_);
  std::lock_guard lock(mutex_);
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void TNodeLease::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  try {
    store_.DropNode(node_);
    store_.ClearPeopleOn(node_);
  } catch (const std::exception& e) {
    log_(std::string("room node lease not ended: ") + e.what());
  }
}

bool TNodeLease::Renew() {
  try {
    store_.RenewNode(node_, room_, data_, static_cast<std::int64_t>(std::time(nullptr)), lease_seconds_);
  } catch (const std::exception& e) {
    if (!failing_) log_(std::string("room node lease not renewed: ") + e.what());
    failing_ = true;
    return false;
  }
  if (failing_) log_("room node lease renewed again");
  failing_ = false;
  return true;
}

void TNodeLease::Run() {
  // Renewed when two thirds of the lease are left; after a failure, again within a second.
  const auto period = std::chrono::milliseconds(lease_seconds_ * 1000 / 3);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto wait = failing_ ? std::min(period, std::chrono::milliseconds(1000)) : period;
    if (wake_.wait_for(lock, wait, [this] { return stopping_; })) break;
    lock.unlock();
    Renew();
    lock.lock();
  }
}

}  // namespace kiv::server
