#include "member_connector.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "udp_interface.h"

namespace kiv::room {

namespace {

// Tasks of freed connectors that were still connecting. They end with their connection attempt and
// are joined when this code is unloaded (or the program ends), never while a window waits.
class TLingering {
 public:
  ~TLingering() {
    std::lock_guard lock(mutex_);
    threads_.clear();  // joins
  }
  void Adopt(std::jthread thread) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

TLingering& Lingering() {
  static TLingering lingering;
  return lingering;
}

}  // namespace

// What the tasks share with their connector. `wanted` is cleared, under the lock, before the connector
// goes: a task that sees it set may still post its result to the connector.
struct TMemberConnector::TTasks {
  struct TTask {
    std::uint64_t serial = 0;
    std::jthread thread;
  };
  std::mutex mutex;
  std::condition_variable_any wake;
  bool wanted = true;
  std::uint64_t next_serial = 1;
  std::vector<TTask> running;
  std::vector<std::uint64_t> ended;
};

TMemberConnector::TMemberConnector(std::uint32_t connect_timeout_ms, TConnected on_connected)
    : connect_timeout_ms_(connect_timeout_ms),
      on_connected_(std::move(on_connected)),
      tasks_(std::make_shared<TTasks>()) {}

TMemberConnector::~TMemberConnector() {
  std::vector<TTasks::TTask> running;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->wanted = false;
    for (TTasks::TTask& task : tasks_->running) task.thread.request_stop();
    running = std::move(tasks_->running);
  }
  tasks_->wake.notify_all();
  for (TTasks::TTask& task : running) Lingering().Adopt(std::move(task.thread));
}

void TMemberConnector::Start(std::uint32_t member, const WireAddress& address, int delay_ms) {
  std::shared_ptr<TTasks> tasks = tasks_;
  std::lock_guard lock(tasks->mutex);
  // Tasks that ended have left the lock for good: joining them waits for nothing.
  std::erase_if(tasks->running, [&](const TTasks::TTask& task) {
    return std::find(tasks->ended.begin(), tasks->ended.end(), task.serial) != tasks->ended.end();
  });
  tasks->ended.clear();
  const std::uint64_t serial = tasks->next_serial++;
  const std::uint32_t timeout = connect_timeout_ms_;
  TMemberConnector* self = this;
  tasks->running.push_back(
      {serial, std::jthread([tasks, self, serial, member, address, delay_ms, timeout](std::stop_token stop) {
         std::uint32_t handle = 0;
         {
           std::unique_lock wait(tasks->mutex);
           tasks->wake.wait_for(wait, stop, std::chrono::milliseconds(std::max(0, delay_ms)),
                                [] { return false; });
         }
         if (!stop.stop_requested()) {
           try {
             handle = UDPConnect(address.ip.c_str(), address.port, timeout);
           } catch (...) {
           }
         }
         std::lock_guard done(tasks->mutex);
         tasks->ended.push_back(serial);
         const auto remote = static_cast<std::uint16_t>(handle & 0xFFFF);
         if (!tasks->wanted) {
           if (remote != 0) UDPDisConnect(remote);  // nobody takes the connection any more
           return;
         }
         // The connector is alive (it clears `wanted` first); a call still queued when it goes is dropped.
         QMetaObject::invokeMethod(
             self, [self, member, remote] { self->on_connected_(member, remote); }, Qt::QueuedConnection);
       })});
}

}  // namespace kiv::room
