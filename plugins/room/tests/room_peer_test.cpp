// The second and third real clients of the room's end-to-end tests (room_peer.h): this program run
// again with KIV_ROOM_PEER (the user's code) and KIV_ROOM_PEER_LOGIN (the login server's port) set.
// Skipped otherwise.
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "peer_process.h"
#include "room_client_fixture.h"
#include "stdin_lines.h"

namespace kiv::room_e2e {
namespace {

using testing::SayAsPeer;

class RoomPeerProcess : public TRoomClient<ClientTest> {
 protected:
  // Prints what changed in the room window and in the message windows since the last call.
  void Report() {
    const std::map<std::uint32_t, std::string> rows = MemberLines();
    for (const auto& [code, line] : rows)
      if (rows_[code] != line) SayAsPeer("member " + line);
    for (const auto& [code, line] : rows_)
      if (!rows.contains(code)) SayAsPeer("gone " + std::to_string(code));
    rows_ = rows;

    // A new room window starts its panes afresh.
    if (RoomForm() != form_) {
      form_ = RoomForm();
      seen_lines_.clear();
    }
    for (const char* pane : {"PublicPane", "PrivatePane"}) {
      const QStringList lines = PaneLines(pane);
      for (qsizetype i = seen_lines_[pane]; i < lines.size(); ++i)
        SayAsPeer("notice " + lines[i].toStdString());
      seen_lines_[pane] = lines.size();
    }

    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* message = qobject_cast<TMessageForm*>(window);
      if (!message || !message->isVisible() ||
          std::find(messages_.begin(), messages_.end(), message) != messages_.end())
        continue;
      messages_.emplace_back(message);
      SayAsPeer("message " + message->TextLabel()->text().toStdString());
    }
  }

  void Obey(const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "enter") {
      std::uint32_t room = 0;
      std::string password;
      words >> room >> password;
      const QString answer = QString::fromStdString(password);
      EnterRoom(room, password.empty() ? nullptr : &answer);
    } else if (verb == "act") {
      std::uint32_t code = 0;
      std::string action;
      words >> code >> action;
      const bool acted = MemberCommand(code, action.c_str());
      SayAsPeer((acted ? "acted " : "refused ") + std::to_string(code) + " " + action);
    } else if (verb == "speak") {
      if (auto* speak = Child<QPushButton>(RoomForm(), "SpeakButton")) speak->click();
    } else if (verb == "leave") {
      if (auto* leave = Child<QPushButton>(RoomForm(), "LeaveButton")) leave->click();
    }
  }

  std::map<std::uint32_t, std::string> rows_;
  QPointer<QWidget> form_;
  std::map<std::string, qsizetype> seen_lines_;
  std::vector<QPointer<TMessageForm>> messages_;
};

TEST_F(RoomPeerProcess, Run) {
  const char* code = std::getenv("KIV_ROOM_PEER");
  const char* login = std::getenv("KIV_ROOM_PEER_LOGIN");
  if (!code || !login) GTEST_SKIP() << "runs only as a peer client of the room's end-to-end tests";
  InstallRoom(app_.path());
  WriteConfig(static_cast<std::uint16_t>(std::strtoul(login, nullptr, 10)));
  SignIn(static_cast<std::uint32_t>(std::strtoul(code, nullptr, 10)));
  SayAsPeer("ready");

  testing::TStdinLines commands;
  for (std::string command; command != "quit";) {
    RunUntil([] { return false; }, 20);
    Report();
    command = commands.Next();
    if (!command.empty() && command != "quit") Obey(command);
  }
  TearDown();
  RunUntil([] { return !GlobalManager; });
  SayAsPeer("bye");
}

}  // namespace
}  // namespace kiv::room_e2e
