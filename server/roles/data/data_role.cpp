#include "data_role.h"

#include "lobby_text.h"
#include "protocol/lobby.h"
#include "protocol/room.h"
#include "room_identity.h"

namespace kiv::server {

namespace lw = lobby_wire;

void TDataRole::Attach(TRoleHost& host) {
  host_ = &host;
  host.Router().On(
      room_wire::kEnter, lw::enter::kSize,
      [this](const TRequest& r) {
        std::vector<Bytes> replies;
        if (!Answer(r, replies)) return false;
        for (const Bytes& reply : replies) r.endpoint.Send(r.handle, reply);
        return true;
      },
      /*slow=*/true);
  host.Router().OnDisconnect([this](TEndpoint&, std::uint16_t handle) {
    rooms_.With([&](TRoomSet& set) { set.UnbindData(handle); });
  });
}

bool TDataRole::Answer(const TRequest& request, std::vector<Bytes>&) {
  if (request.code != room_wire::kEnter) return false;
  return OnEnter(request);
}

bool TDataRole::OnEnter(const TRequest& r) {
  std::optional<lw::TEnter> m = lw::ReadEnter(lobby_text::Message(r));
  if (!m) return false;
  const WireAddress peer = r.endpoint.Peer(r.handle);
  std::optional<TSession> who = EnteringUser(*host_, r, *m);
  if (!who) {
    if (std::optional<TSession> behind = ctx_.sessions.HomeUserBehind(r))
      ctx_.log.Event("refused a room data entry without its user's credentials by", behind->user,
                     behind->peer);
    return true;
  }
  rooms_.With([&](TRoomSet& set) {
    // The connection may have ended while the password was checked.
    if (peer.ip.empty() || r.endpoint.Peer(r.handle) != peer) return;
    if (std::uint16_t before = set.BindData(m->room, who->user, r.handle)) r.endpoint.Disconnect(before);
    r.endpoint.Adopt(r.handle);
  });
  return true;
}

}  // namespace kiv::server
