// Who is signed in on this home node: one session per connection of the home endpoint. A session
// is the authority over who sent a request; a body's own user code is only checked against it.
// Sessions are keyed by endpoint and handle: handles are numbered per port, so handle 1 of another
// endpoint is another connection. A role on another port knows a home user only through
// HomeUserBehind, by the address and port of the user's home session (the client keeps every server
// connection on its one transport socket).
// Thread-safe: the home endpoint's dispatch thread, the admin thread and the node-event thread all
// use it.
#pragma once

#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/wire.h"

namespace kiv::server {

struct TRequest;
class TEndpoint;

struct TSession {
  std::uint16_t handle = 0;
  std::uint32_t user = 0;
  std::uint8_t state = 1;  // 1 online, 2 invisible
  std::uint8_t camera = 0;
  std::uint8_t user_type = 0;
  bool guest = false;
  WireAddress peer;
  const TEndpoint* endpoint = nullptr;  // the endpoint of the connection
};

class TSessionTable {
 public:
  // Adds `session`; returns the session it replaces (the same user signed in on another
  // connection, or another user on this connection).
  std::vector<TSession> Add(const TSession& session);
  std::optional<TSession> Remove(const TEndpoint& endpoint, std::uint16_t handle);
  // The session of a connection, whatever its address now.
  std::optional<TSession> At(const TEndpoint& endpoint, std::uint16_t handle) const;
  // The session a request acts for (TRequest::Session): the one of its connection, provided the
  // connection still has the address the session signed in from. A connection whose handle was given
  // out again, or a session that outlived its connection, serves no request.
  std::optional<TSession> ForRequest(const TRequest& r) const;
  // The signed-in user behind a request on any endpoint: the session whose connection has the
  // request's address and port. The one lookup of cross-role identity.
  std::optional<TSession> HomeUserBehind(const TRequest& r) const;
  std::optional<TSession> ByUser(std::uint32_t user) const;
  bool SetState(const TEndpoint& endpoint, std::uint16_t handle, std::uint8_t state, std::uint8_t camera);
  std::vector<TSession> All() const;
  std::size_t Count() const;

 private:
  using TKey = std::pair<const TEndpoint*, std::uint16_t>;
  static std::string PeerKey(const WireAddress& peer) { return peer.ip + ":" + std::to_string(peer.port); }
  void Erase(std::map<TKey, TSession>::iterator it);

  mutable std::mutex mutex_;
  std::map<TKey, TSession> by_connection_;
  std::unordered_map<std::uint32_t, TKey> by_user_;
  std::unordered_map<std::string, TKey> by_peer_;
};

}  // namespace kiv::server
