// The 0x30002 login reply, which both the login and the home role send.
#pragma once

#include "base/wire.h"
#include "context.h"
#include "protocol/home.h"

namespace kiv::server {

// A reply with the code, the result, the version fields and the four server entries filled; the
// caller fills in the account's fields before building it.
inline proto::TLoginReply LoginReplyFields(const TServerContext& ctx, std::uint32_t user, std::uint8_t result) {
  proto::TLoginReply m;
  m.user_code = user;
  m.result = result;
  m.latest_version = ctx.latest_version.load();
  m.update_mode = ctx.update_mode.load();
  m.home = ctx.HomeAnnounced();
  m.lobby = ctx.LobbyAnnounced();
  m.update = ctx.config.Announced(ctx.config.update);
  return m;
}

inline Bytes LoginReply(const TServerContext& ctx, std::uint32_t user, std::uint8_t result) {
  return proto::BuildLoginReply(LoginReplyFields(ctx, user, result));
}

}  // namespace kiv::server
