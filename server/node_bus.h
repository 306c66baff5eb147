// The node bus: events between the server processes that share one PostgreSQL store, by topic.
// Each role owns its topic and the kinds of event in it; the bus hands a received event to the
// handler of its topic and a loss and return of the database (TNodeEvent::kBusRestored) to every
// handler, since the events sent meanwhile are lost and each role re-announces what it holds.
// With SQLite there is one process and the store carries nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store.h"

namespace kiv::server {

class TNodeBus;

// One role's topic: what it publishes goes to the other nodes' handlers of the same topic.
class TNodeTopic {
 public:
  TNodeTopic(TNodeBus& bus, std::string name) : bus_(bus), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void Publish(std::uint8_t kind, std::uint32_t user, std::int64_t value = 0) const;

 private:
  TNodeBus& bus_;
  std::string name_;
};

class TNodeBus {
 public:
  using THandler = std::function<void(const TNodeEvent&)>;
  // `node`: this process's name, the sender of what it publishes.
  TNodeBus(IAccountStore& store, std::string node) : store_(store), node_(std::move(node)) {}
  ~TNodeBus() { Stop(); }
  TNodeBus(const TNodeBus&) = delete;
  TNodeBus& operator=(const TNodeBus&) = delete;

  // The topic `name` with the handler of what the nodes publish in it (this one's own events
  // included). One handler per topic; subscribe before Start.
  TNodeTopic& Subscribe(const std::string& name, THandler handler);
  // Starts and stops listening to the store; after Stop no handler runs any more.
  void Start();
  void Stop();

  void Publish(const std::string& topic, std::uint8_t kind, std::uint32_t user, std::int64_t value);
  // Hands `event` to its handlers (the store's listening thread).
  void Deliver(const TNodeEvent& event) const;

 private:
  IAccountStore& store_;
  const std::string node_;
  bool listening_ = false;
  std::map<std::string, THandler> handlers_;
  std::map<std::string, std::unique_ptr<TNodeTopic>> topics_;
};

}  // namespace kiv::server
