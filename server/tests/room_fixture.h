// What the room role's tests share: a signed-in user that finds a room through the lobby, connects
// to the room node's two servers from its one socket and speaks the room plug-in's messages there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lobby_fixture.h"
#include "protocol/room.h"
#include "room_client.h"

namespace kiv::server {

namespace rw = room_wire;
using kiv::testing::JoinRoomLobby;
using kiv::testing::TRoomUser;

// Polls `done` (the effect of something the test started), for at most ten seconds.
template <typename Fn>
bool Eventually(Fn done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline bool Has(const std::vector<rw::TMemberEntry>& members, std::uint32_t user) {
  return std::any_of(members.begin(), members.end(),
                     [&](const rw::TMemberEntry& e) { return e.user == user; });
}

}  // namespace kiv::server
