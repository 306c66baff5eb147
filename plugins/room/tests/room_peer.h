// A real client in a process of its own for the room's end-to-end tests: the test program run again
// on RoomPeerProcess.Run (room_peer_test.cpp), signed in as one user through the test's server. It
// prints what its room window shows ("member LINE", "gone CODE", "notice LINE" for either pane,
// "message TEXT" for a message window) and takes the commands "enter ROOM [PASSWORD]", "act CODE
// ACTION" (a member menu command, answered "acted" or "refused"), "speak", "leave" and "quit".
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "peer_process.h"

namespace kiv::room_e2e {

class TRoomPeer {
 public:
  bool Start(std::uint32_t code, std::uint16_t login_port) {
    return process_.Start({{QStringLiteral("KIV_ROOM_PEER"), QString::number(code)},
                           {QStringLiteral("KIV_ROOM_PEER_LOGIN"), QString::number(login_port)}});
  }
  void Enter(std::uint32_t room, const std::string& password = {}) {
    process_.Tell("enter " + std::to_string(room) + (password.empty() ? "" : " " + password));
  }
  // A member menu command; whether the menu offered it.
  bool Command(std::uint32_t code, const std::string& action) {
    const std::size_t mark = process_.Mark();
    const std::string what = std::to_string(code) + " " + action;
    process_.Tell("act " + what);
    return RunUntil(
               [&] {
                 return process_.Printed("acted " + what, mark) || process_.Printed("refused " + what, mark);
               },
               testing::TPeerProcess::kLongWaitMs) &&
           process_.Printed("acted " + what, mark);
  }
  void Speak() { process_.Tell("speak"); }
  void Leave() { process_.Tell("leave"); }

  // A mark for the checks below: what was printed after it.
  std::size_t Mark() { return process_.Mark(); }
  bool Shows(const std::string& member_line, std::size_t since = 0,
             int limit_ms = testing::TPeerProcess::kLongWaitMs) {
    return process_.Saw("member " + member_line, since, limit_ms);
  }
  bool Gone(std::uint32_t code, std::size_t since = 0) {
    return process_.Saw("gone " + std::to_string(code), since);
  }
  bool Noticed(const std::string& line, std::size_t since = 0,
               int limit_ms = testing::TPeerProcess::kLongWaitMs) {
    return process_.Saw("notice " + line, since, limit_ms);
  }
  // Whether it has printed `line` by now (no waiting): for what must not have happened, after a barrier.
  bool Printed(const std::string& line, std::size_t since = 0) { return process_.Printed(line, since); }
  std::vector<std::string> Notices(std::size_t since = 0) {
    return process_.LinesStartingWith("notice ", since);
  }

  bool Quit() { return process_.Quit(); }
  void Kill() { process_.Kill(); }

 private:
  testing::TPeerProcess process_{"RoomPeerProcess.Run"};
};

}  // namespace kiv::room_e2e
