// Who an enter request (0x50016) on the room or the data endpoint acts for, the same way on both.
#pragma once

#include <optional>

#include "protocol/lobby.h"
#include "role_host.h"

namespace kiv::server {

// The signed-in user behind `r` when the request's user code and credential pair are that user's
// (TRoleHost::IdentityOf: a home session of this node, or a presence row of another node's, with
// the request's address and port; the password checked once per connection). A guest, who has no
// password, is known by its own home session on this node alone. Nothing otherwise.
std::optional<TSession> EnteringUser(TRoleHost& host, const TRequest& r, const lobby_wire::TEnter& m);

}  // namespace kiv::server
