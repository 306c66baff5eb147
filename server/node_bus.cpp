#include "node_bus.h"

#include <stdexcept>

namespace kiv::server {

void TNodeTopic::Publish(std::uint8_t kind, std::uint32_t user, std::int64_t value) const {
  bus_.Publish(name_, kind, user, value);
}

TNodeTopic& TNodeBus::Subscribe(const std::string& name, THandler handler) {
  if (listening_) throw std::logic_error("node topic " + name + " subscribed after the start");
  if (!TNodeEvent::ValidTopic(name)) throw std::logic_error("bad node topic name " + name);
  if (!handlers_.emplace(name, std::move(handler)).second)
    throw std::logic_error("node topic " + name + " subscribed twice");
  auto& topic = topics_[name];
  topic = std::make_unique<TNodeTopic>(*this, name);
  return *topic;
}

void TNodeBus::Start() {
  if (listening_) return;
  listening_ = true;
  store_.Listen([this](const TNodeEvent& e) { Deliver(e); });
}

void TNodeBus::Stop() {
  if (!listening_) return;
  store_.Listen(nullptr);  // waits for a running delivery to end
  listening_ = false;
}

void TNodeBus::Publish(const std::string& topic, std::uint8_t kind, std::uint32_t user, std::int64_t value) {
  store_.Publish({topic, kind, user, node_, value});
}

void TNodeBus::Deliver(const TNodeEvent& event) const {
  if (event.kind == TNodeEvent::kBusRestored) {
    for (const auto& [name, handler] : handlers_) handler(event);
    return;
  }
  if (auto it = handlers_.find(event.topic); it != handlers_.end()) it->second(event);
}

}  // namespace kiv::server
