#include "sessions.h"

#include "router.h"

namespace kiv::server {

void TSessionTable::Erase(std::map<TKey, TSession>::iterator it) {
  const TSession& s = it->second;
  if (auto u = by_user_.find(s.user); u != by_user_.end() && u->second == it->first) by_user_.erase(u);
  if (auto p = by_peer_.find(PeerKey(s.peer)); p != by_peer_.end() && p->second == it->first) by_peer_.erase(p);
  by_connection_.erase(it);
}

std::vector<TSession> TSessionTable::Add(const TSession& session) {
  std::lock_guard lock(mutex_);
  const TKey key{session.endpoint, session.handle};
  std::vector<TSession> replaced;
  if (auto it = by_user_.find(session.user); it != by_user_.end() && it->second != key) {
    auto old = by_connection_.find(it->second);
    if (old != by_connection_.end()) {
      replaced.push_back(old->second);
      Erase(old);
    }
  }
  if (auto it = by_connection_.find(key); it != by_connection_.end()) {
    if (it->second.user != session.user) replaced.push_back(it->second);
    Erase(it);
  }
  by_connection_[key] = session;
  by_user_[session.user] = key;
  by_peer_[PeerKey(session.peer)] = key;
  return replaced;
}

std::optional<TSession> TSessionTable::Remove(const TEndpoint& endpoint, std::uint16_t handle) {
  std::lock_guard lock(mutex_);
  auto it = by_connection_.find({&endpoint, handle});
  if (it == by_connection_.end()) return std::nullopt;
  TSession s = it->second;
  Erase(it);
  return s;
}

std::optional<TSession> TSessionTable::At(const TEndpoint& endpoint, std::uint16_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = by_connection_.find({&endpoint, handle});
  if (it == by_connection_.end()) return std::nullopt;
  return it->second;
}

std::optional<TSession> TSessionTable::ForRequest(const TRequest& r) const {
  std::optional<TSession> s = At(r.endpoint, r.handle);
  if (!s || r.endpoint.Peer(r.handle) != s->peer) return std::nullopt;
  return s;
}

std::optional<TSession> TSessionTable::HomeUserBehind(const TRequest& r) const {
  const WireAddress peer = r.endpoint.Peer(r.handle);
  if (peer.ip.empty()) return std::nullopt;
  std::optional<TSession> s;
  {
    std::lock_guard lock(mutex_);
    auto key = by_peer_.find(PeerKey(peer));
    if (key == by_peer_.end()) return std::nullopt;
    auto it = by_connection_.find(key->second);
    if (it == by_connection_.end()) return std::nullopt;
    s = it->second;
  }
  // The home connection must still be the one that signed in from there.
  if (!s->endpoint || s->endpoint->Peer(s->handle) != s->peer) return std::nullopt;
  return s;
}

std::optional<TSession> TSessionTable::ByUser(std::uint32_t user) const {
  std::lock_guard lock(mutex_);
  auto it = by_user_.find(user);
  if (it == by_user_.end()) return std::nullopt;
  auto s = by_connection_.find(it->second);
  if (s == by_connection_.end()) return std::nullopt;
  return s->second;
}

bool TSessionTable::SetState(const TEndpoint& endpoint, std::uint16_t handle, std::uint8_t state,
                             std::uint8_t camera) {
  std::lock_guard lock(mutex_);
  auto it = by_connection_.find({&endpoint, handle});
  if (it == by_connection_.end()) return false;
  it->second.state = state;
  it->second.camera = camera;
  return true;
}

std::vector<TSession> TSessionTable::All() const {
  std::lock_guard lock(mutex_);
  std::vector<TSession> all;
  all.reserve(by_connection_.size());
  for (const auto& [key, s] : by_connection_) all.push_back(s);
  return all;
}

std::size_t TSessionTable::Count() const {
  std::lock_guard lock(mutex_);
  return by_connection_.size();
}

std::optional<TSession> TRequest::Session() const {
  const TSessionTable* sessions = endpoint.Sessions();
  return sessions ? sessions->ForRequest(*this) : std::nullopt;
}

}  // namespace kiv::server
