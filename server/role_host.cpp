#include "role_host.h"

#include <stdexcept>

namespace kiv::server {

TRoleHost::TRoleHost(TEndpoint& endpoint, TSessionTable* sessions, TNodeBus* bus)
    : endpoint_(endpoint), sessions_(sessions), bus_(bus) {
  endpoint_.SetSessions(sessions_);
}

TSessionTable& TRoleHost::Sessions() {
  if (!sessions_) throw std::logic_error("the " + endpoint_.Name() + " endpoint keeps no sessions");
  return *sessions_;
}

TNodeTopic& TRoleHost::Topic(const std::string& name, TNodeBus::THandler handler) {
  if (!bus_) throw std::logic_error("no node bus for topic " + name);
  return bus_->Subscribe(name, std::move(handler));
}

void TRoleHost::OnSession(TSessionEvent event, TSessionHandler handler) {
  session_handlers_[event].push_back(std::move(handler));
}

void TRoleHost::Announce(TSessionEvent event, const TSession& session) const {
  auto it = session_handlers_.find(event);
  if (it == session_handlers_.end()) return;
  if (event == TSessionEvent::kEnded) {
    for (auto h = it->second.rbegin(); h != it->second.rend(); ++h) (*h)(session);
  } else {
    for (const TSessionHandler& h : it->second) h(session);
  }
}

void TRoleHost::OnSignal(const std::string& name, TSessionHandler handler) {
  signals_[name].push_back(std::move(handler));
}

void TRoleHost::Signal(const std::string& name, const TSession& session) const {
  if (auto it = signals_.find(name); it != signals_.end())
    for (const TSessionHandler& h : it->second) h(session);
}

void TRoleHost::Migrations(const std::string& part, std::span<const TMigration> steps) {
  if (!store_) throw std::logic_error("no store for the schema part " + part);
  // Two roles under one part name would each take the other's steps for their own.
  if (!parts_.insert(part).second) throw std::logic_error("the schema part " + part + " is registered twice");
  store_->MigratePart(part, steps);
}

}  // namespace kiv::server
