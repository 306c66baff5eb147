// What a role of the server is given when it attaches: the router of its endpoint, the session
// table of that endpoint's connections, its node-event topics, the session events of the roles
// beside it and the migrations of its own tables. The server holds its roles in start order and attaches each to the host of its
// endpoint; a new role is its own folder and one line in that list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "node_bus.h"
#include "part_migrations.h"
#include "router.h"
#include "sessions.h"
#include "store.h"

namespace kiv::server {

class TRoleHost {
 public:
  using TSessionHandler = std::function<void(const TSession&)>;

  // `sessions` and `bus` may be absent for an endpoint without sign-ins or a role without node
  // events (then Sessions() and Topic() throw). None is owned.
  explicit TRoleHost(TEndpoint& endpoint, TSessionTable* sessions = nullptr, TNodeBus* bus = nullptr);

  TEndpoint& Endpoint() { return endpoint_; }
  TMessageRouter& Router() { return endpoint_.Router(); }
  TSessionTable& Sessions();
  // The node-event topic `name`, owned by the role that subscribes to it.
  TNodeTopic& Topic(const std::string& name, TNodeBus::THandler handler);

  // Session events between the roles of this endpoint: the role that keeps the sessions announces
  // them, the others listen. Started and changed reach the listeners in the order they attached,
  // ended in the reverse order.
  enum class TSessionEvent { kStarted, kChanged, kEnded };
  void OnSession(TSessionEvent event, TSessionHandler handler);
  void Announce(TSessionEvent event, const TSession& session) const;
  // A role's own announcement to the roles attached after it (the friend list sent, ...).
  void OnSignal(const std::string& name, TSessionHandler handler);
  void Signal(const std::string& name, const TSession& session) const;

  // The store of the roles' own tables; absent on a host that needs none (then Migrations
  // throws). Not owned; set before the roles attach.
  void SetStore(IAccountStore* store) { store_ = store; }

  // Brings the role's own tables, the schema part `part`, up to `steps` (see part_migrations.h and
  // IAccountStore::MigratePart), at once. A role calls it from Attach with the list in its own
  // folder. Throws std::runtime_error when a step fails or the database holds a newer version of
  // the part (the server then does not start), std::logic_error when a part is registered twice.
  void Migrations(const std::string& part, std::span<const TMigration> steps);

 private:
  TEndpoint& endpoint_;
  TSessionTable* sessions_;
  TNodeBus* bus_;
  IAccountStore* store_ = nullptr;
  std::set<std::string> parts_;
  std::map<TSessionEvent, std::vector<TSessionHandler>> session_handlers_;
  std::map<std::string, std::vector<TSessionHandler>> signals_;
};

// A role of the server: registers its handlers, session listeners and node topics on the host of
// its endpoint. The login, home and every later role (update, friends, chat, lobby, room, data) is
// one implementation.
class TRole {
 public:
  virtual ~TRole() = default;
  virtual const char* Name() const = 0;
  virtual void Attach(TRoleHost& host) = 0;
};

}  // namespace kiv::server
