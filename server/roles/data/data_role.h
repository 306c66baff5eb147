// The data role: the room data server of the room plug-in, on a UDP port of its own (default 9014),
// registered with the room role's port as this node's room addresses. A member's second enter
// request (0x50016) comes here; it binds the connection to that user in that room
// (TRoomSet::BindData), so that what the members send and receive beside the room server finds its
// way.
//
// Identity as the room role's (EnteringUser). The bind answers nothing: the client builds its
// room windows from the room server's enter reply, and a second reply would build them again. It
// holds whether or not the user is a member yet (a client that reconnects may reach this server
// first) and ends with the connection, a newer data connection of the same user for the room, or
// the stay's end by a kick or the home session. A lost data connection alone ends no stay.
//
// Threads: the bind runs on the work pool (the password hash), a lost connection on the data
// endpoint's dispatch thread; both in the registry's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "context.h"
#include "role_host.h"
#include "room_registry.h"

namespace kiv::server {

class TDataRole final : public TRole {
 public:
  TDataRole(TServerContext& ctx, TRoomRegistry& rooms) : ctx_(ctx), rooms_(rooms) {}

  const char* Name() const override { return "data"; }
  void Attach(TRoleHost& host) override;

  // One request of the data port: false when it is none of the data role's; otherwise true, with
  // the replies for the requesting connection in `replies` (none so far).
  bool Answer(const TRequest& request, std::vector<Bytes>& replies);

 private:
  bool OnEnter(const TRequest& r);

  TServerContext& ctx_;
  TRoomRegistry& rooms_;
  TRoleHost* host_ = nullptr;  // set by Attach
};

}  // namespace kiv::server
