#include "room_identity.h"

namespace kiv::server {

std::optional<TSession> EnteringUser(TRoleHost& host, const TRequest& r, const lobby_wire::TEnter& m) {
  if (std::optional<TSession> s = host.IdentityOf(r, m.user, m.password_digest)) return s;
  std::optional<TSession> home = host.Sessions().HomeUserBehind(r);
  if (home && home->guest && home->user == m.user) return home;
  return std::nullopt;
}

}  // namespace kiv::server
