// What a role of the server is given when it attaches: the router of its endpoint, the session
// table of that endpoint's connections, its node-event topics, the session events of the roles
// beside it, the migrations of its own tables and the one lookup of who a user of another role's
// port is. The server holds its roles in start order and attaches each to the host of its
// endpoint; a new role is its own folder and one line in that list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "credential_check.h"
#include "friend_store.h"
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

  // The store of the roles' own tables and the credential check; absent on a host that needs them
  // not (then Migrations and IdentityOf throw). Not owned; set before the roles attach.
  void SetStore(IAccountStore* store) { store_ = store; }
  void SetCredentials(TCredentialCheck* credentials) { credentials_ = credentials; }
  // Where IdentityOf finds users signed in on the other nodes of a shared database (the room
  // roles: a room lives on one node, its members sign in on any): the presence rows of
  // `presence`, of nodes other than `node`. Not owned; set before the roles attach.
  void SetPresence(IFriendStore* presence, std::string node) {
    presence_ = presence;
    node_ = std::move(node);
  }

  // Brings the role's own tables, the schema part `part`, up to its steps (see part_migrations.h
  // and IAccountStore::MigratePart), at once, and declares the part's user-code columns, so that
  // deleting an account reaches them. A role calls it from Attach with the declaration in its own
  // folder. Throws std::runtime_error when a step fails or the database holds a newer version of
  // the part (the server then does not start), std::logic_error when a part is registered twice.
  void Migrations(const std::string& part, const TSchemaPart& declaration);
  void Migrations(const std::string& part, std::span<const TMigration> steps) {
    Migrations(part, TSchemaPart{steps});
  }

  // The signed-in user behind a request on this host's endpoint whose body carries the credential
  // pair (`user_code`, `password_digest`): the home session whose connection has the request's
  // address and port (TSessionTable::HomeUserBehind), when that session is `user_code`'s and the
  // digest is its password's. With SetPresence, and no such session on this node, `user_code`'s
  // presence row on another node with the request's address and port stands for it (the session
  // then has no endpoint and handle 0). Nothing without such a home session, whatever the pair,
  // and nothing for a guest (who has no password). A check that is not remembered takes a token of the
  // address's hash rate and counts a wrong password like a sign-in (TCredentialCheck). A positive
  // answer is remembered for the request's connection until it ends, so the password is hashed
  // once per connection, not per message; a pair that differs from the remembered one is checked
  // again. Safe on the dispatch thread and the work pool.
  std::optional<TSession> IdentityOf(const TRequest& request, std::uint32_t user_code,
                                     const std::string& password_digest);
  // Password checks IdentityOf has made (the remembered answers made none).
  std::uint64_t IdentityChecks() const { return identity_checks_.load(); }
  // Connections with a remembered answer.
  std::size_t KnownIdentities() const {
    std::lock_guard lock(identities_->mutex);
    return identities_->by_handle.size();
  }

 private:
  // `user_code` signed in on another node from `peer` (see SetPresence).
  std::optional<TSession> ElsewhereBehind(std::uint32_t user_code, const WireAddress& peer) const;

  // What IdentityOf remembers of one connection: the home session it was based on and the pair.
  struct TKnownIdentity {
    WireAddress peer;
    const TEndpoint* home_endpoint = nullptr;
    std::uint16_t home_handle = 0;
    std::uint32_t user = 0;
    std::string digest;
  };

  TEndpoint& endpoint_;
  TSessionTable* sessions_;
  TNodeBus* bus_;
  IAccountStore* store_ = nullptr;
  TCredentialCheck* credentials_ = nullptr;
  IFriendStore* presence_ = nullptr;
  std::string node_;
  std::set<std::string> parts_;
  struct TKnownIdentities {
    std::mutex mutex;
    std::map<std::uint16_t, TKnownIdentity> by_handle;  // of this host's endpoint
  };
  // Shared with the endpoint's disconnect hook, which may outlive the host.
  std::shared_ptr<TKnownIdentities> identities_ = std::make_shared<TKnownIdentities>();
  std::atomic<std::uint64_t> identity_checks_{0};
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
