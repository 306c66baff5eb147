#include "role_host.h"

#include <ctime>
#include <stdexcept>

namespace kiv::server {

TRoleHost::TRoleHost(TEndpoint& endpoint, TSessionTable* sessions, TNodeBus* bus)
    : endpoint_(endpoint), sessions_(sessions), bus_(bus) {
  endpoint_.SetSessions(sessions_);
  // Trust ends with the connection it was based on.
  endpoint_.Router().OnDisconnect([identities = identities_](TEndpoint&, std::uint16_t handle) {
    std::lock_guard lock(identities->mutex);
    identities->by_handle.erase(handle);
  });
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

void TRoleHost::Migrations(const std::string& part, const TSchemaPart& declaration) {
  if (!store_) throw std::logic_error("no store for the schema part " + part);
  // Two roles under one part name would each take the other's steps for their own.
  if (!parts_.insert(part).second) throw std::logic_error("the schema part " + part + " is registered twice");
  store_->MigratePart(part, declaration.steps);
  store_->DeclarePart(declaration);
}

std::optional<TSession> TRoleHost::IdentityOf(const TRequest& request, std::uint32_t user_code,
                                              const std::string& password_digest) {
  if (!sessions_ || !store_ || !credentials_) throw std::logic_error("no identity lookup on " + endpoint_.Name());
  if (&request.endpoint != &endpoint_) return std::nullopt;
  const WireAddress peer = endpoint_.Peer(request.handle);
  std::optional<TSession> home = sessions_->HomeUserBehind(request);
  if (!home && presence_) home = ElsewhereBehind(user_code, peer);
  if (!home || home->guest || home->user != user_code) return std::nullopt;
  {
    std::lock_guard lock(identities_->mutex);
    auto it = identities_->by_handle.find(request.handle);
    if (it != identities_->by_handle.end()) {
      const TKnownIdentity& known = it->second;
      if (known.peer == peer && known.home_endpoint == home->endpoint && known.home_handle == home->handle &&
          known.user == home->user && known.digest == password_digest)
        return home;
    }
  }
  // Not known for this connection: one password check, under the same limits as a sign-in.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (!credentials_->Allow(peer.ip, now)) return std::nullopt;
  TLookup account = store_->Lookup(user_code);
  if (account.status != TLookup::kFound) return std::nullopt;
  ++identity_checks_;
  if (!credentials_->Check(account.account, password_digest, peer.ip, now)) return std::nullopt;
  std::lock_guard lock(identities_->mutex);
  // The connection may have ended while the hash ran; then there is nothing to remember.
  if (endpoint_.Peer(request.handle) == peer)
    identities_->by_handle[request.handle] = {peer, home->endpoint, home->handle, home->user, password_digest};
  return home;
}

std::optional<TSession> TRoleHost::ElsewhereBehind(std::uint32_t user_code, const WireAddress& peer) const {
  if (peer.ip.empty()) return std::nullopt;
  std::optional<TPresenceRow> row;
  try {
    row = presence_->Presence(user_code);
  } catch (const std::exception&) {
    return std::nullopt;  // the store is away: nobody is known elsewhere
  }
  if (!row || row->node == node_ || row->peer != peer) return std::nullopt;
  TSession s;
  s.user = row->code;
  s.state = row->state;
  s.camera = row->camera;
  s.user_type = row->user_type;
  s.peer = row->peer;
  return s;
}

}  // namespace kiv::server
