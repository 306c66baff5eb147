// The room plug-in tests' fixture: the room manager with its real windows, a global manager and
// plug-in host of the test's own, this process's transport started on loopback, a scripted room
// server and data server (each a second transport engine) and, for the lobby's part, a stand-in
// "KivChatRoom" that writes down the local messages it gets. The test plays the main program: the
// transport's messages and lost peers reach the manager through the main program's handlers, and
// the host's callback writes down what the plug-in asks of the main program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "message_windows.h"
#include "plugin_runtime.h"
#include "protocol/lobby.h"
#include "protocol/room.h"
#include "qt_app.h"
#include "qt_wait.h"
#include "room_manager.h"
#include "room_windows.h"
#include "scripted_server.h"
#include "udp/global_udp.h"
#include "udp_interface.h"

namespace kiv {

namespace rw = room_wire;
namespace lw = lobby_wire;
using room::TManager;
using room::TMember;
using rw::TStateKind;

inline constexpr std::uint32_t kMe = 10001;
inline constexpr std::uint32_t kRoomId = 5001;
inline const std::filesystem::path kRoomFixtures = std::filesystem::path(KIV_TEST_DIR) / "room_fixtures";

// The manager the main program's handlers hand the transport's messages to.
inline TManager* g_room_manager = nullptr;
inline void RoomOnData(std::uint16_t remote, const void* data, std::uint32_t size) {
  if (g_room_manager) g_room_manager->OnDataRecive(remote, static_cast<const std::uint8_t*>(data), size);
}
inline void RoomOnLost(std::uint16_t remote, std::uint8_t reason) {
  if (g_room_manager) g_room_manager->OnDisConnect(remote, reason);
}

// A member as the room server lists it.
inline rw::TMemberEntry Entry(std::uint32_t code, const std::string& nickname, std::uint8_t role = 0,
                              std::uint8_t user_type = 0, WireAddress address = {"127.0.0.1", 40000}) {
  return {code, nickname, 1, 0, std::move(address), user_type, role};
}

inline rw::TEnterReply RoomReply(std::uint8_t room_kind = 2, std::uint8_t result = 0) {
  rw::TEnterReply r;
  r.result = result;
  r.room = kRoomId;
  r.name = "测试房间";
  r.max_speakers = 2;
  r.description = "说明";
  r.room_kind = room_kind;
  r.rent_start = 45000;
  r.open_days = 30000;  // far from running out
  r.owner = 10003;
  r.open_flag = lw::kRoomOpen;
  return r;
}

inline Bytes State(std::uint32_t op, std::uint32_t target, TStateKind kind, std::uint8_t value,
                   std::uint32_t room = kRoomId) {
  rw::TMemberState m;
  m.room = room;
  m.operator_code = op;
  m.target = target;
  m.kind = static_cast<std::uint8_t>(kind);
  m.value = value;
  return rw::BuildMemberState(m);
}

inline Bytes Arrival(const rw::TMemberEntry& entry, bool entered = true, std::uint8_t phrase = 0) {
  return rw::BuildMemberEnterLeave({entered, entry, phrase});
}

// A scripted room or data server: records what it gets and, while it answers, replies to an enter
// request with its enter reply, then (when admitted) its member list and its settings.
class TScriptedRoom {
 public:
  explicit TScriptedRoom(bool answers) {
    server_.SetHandler([this, answers](TScriptedServer& server, std::uint16_t handle, const Bytes& message) {
      if (!answers || LoadU32(message.data()) != rw::kEnter) return;
      std::lock_guard lock(mutex_);
      server.Send(handle, rw::BuildEnterReply(reply_));
      if (reply_.result != 0) return;
      server.Send(handle, rw::BuildMemberList({members_}));
      if (settings_) server.Send(handle, lw::BuildRoomSetup(*settings_));
    });
  }

  WireAddress Address() { return {"127.0.0.1", server_.Port()}; }
  void SetReply(const rw::TEnterReply& reply) {
    std::lock_guard lock(mutex_);
    reply_ = reply;
  }
  void SetMembers(std::vector<rw::TMemberEntry> members) {
    std::lock_guard lock(mutex_);
    members_ = std::move(members);
  }
  void SetSettings(std::optional<lw::TRoomSetup> settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }

  // The server's handle of the client's newest connection, once the client sent it anything.
  std::uint16_t Client() {
    std::uint16_t handle = 0;
    RunUntil([&] {
      for (std::uint32_t code : {rw::kEnter, rw::kMemberState})
        for (const auto& got : server_.Messages(code)) handle = got.handle;
      return handle != 0;
    });
    return handle;
  }
  void Send(const Bytes& message) { server_.Send(Client(), message); }
  std::vector<Bytes> Received(std::uint32_t code) {
    std::vector<Bytes> out;
    for (const auto& r : server_.Messages(code)) out.push_back(r.data);
    return out;
  }
  // Waits until the server holds `count` messages of that code.
  bool Got(std::uint32_t code, std::size_t count = 1) {
    return RunUntil([&] { return server_.Messages(code).size() >= count; });
  }
  std::optional<rw::TMemberState> LastState() {
    const std::vector<Bytes> states = Received(rw::kMemberState);
    if (states.empty()) return std::nullopt;
    return rw::ReadMemberState(states.back());
  }
  TScriptedServer& Server() { return server_; }

 private:
  std::mutex mutex_;
  rw::TEnterReply reply_ = RoomReply();
  std::vector<rw::TMemberEntry> members_;
  std::optional<lw::TRoomSetup> settings_;
  TScriptedServer server_;  // last: stopped before the script goes
};

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppType(1);
    GlobalManager->Me->password = "kivora";
    GlobalManager->Me->nickname = "我";
    GlobalManager->Me->own_ip = "127.0.0.1";
    ExeOnDataRecive = &RoomOnData;
    ExeOnDisConnect = &RoomOnLost;
    ASSERT_TRUE(StartUDP(0));
    PluginManager->ExeDealMessage = [this](std::uint32_t code, void*, std::uint32_t) {
      host_codes_.push_back(code);
    };
    const std::filesystem::path probe = runtime_.AppFolder() / "Plugins" / "KivLobbyProbe.so";
    std::filesystem::copy_file(kRoomFixtures / "KivLobbyProbe.so", probe,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(PluginManager->LoadPlugin(probe));
  }

  void TearDown() override {
    Stop();
    UDPStop();  // while the scripted peers are there to answer the disconnect
    for (QWidget* window : QApplication::topLevelWidgets()) delete window;
    ExeOnDataRecive = nullptr;
    ExeOnDisConnect = nullptr;
  }

  static room::TRoomOptions FastOptions() {
    room::TRoomOptions options;
    options.connect_timeout_ms = 3000;
    options.reconnect_ms = 100;
    options.list_connect_delay_ms = 20;
    options.arrival_connect_delay_ms = 20;
    return options;
  }

  TManager& Start(room::TRoomOptions options = FastOptions()) {
    // The plug-in stops itself from the event loop; a stop that comes after this test is ignored.
    manager_ = std::make_unique<TManager>(
        &room::MakeRoomWindows,
        [this, alive = QPointer<QObject>(&life_)] {
          if (!alive) return;
          ++stops_;
          Stop();
        },
        options);
    g_room_manager = manager_.get();
    return *manager_;
  }
  void Stop() {
    g_room_manager = nullptr;
    manager_.reset();
  }
  TManager& M() { return *manager_; }

  TChatRoomServerInfo HandOver(std::uint8_t flag = 0) {
    TChatRoomServerInfo info{};
    info.RoomID = kRoomId;
    info.ServerIP.SetText(room_.Address().ip);
    info.ServerPort = room_.Address().port;
    info.SecondServerIP.SetText(data_.Address().ip);
    info.SecondServerPort = data_.Address().port;
    info.Flag = flag;
    return info;
  }

  // Starts the manager and enters a room of that kind holding me (with `my_role`) and `others`; waits
  // until the member list is in.
  void Enter(std::uint8_t room_kind = 2, std::uint8_t my_role = 0,
             std::vector<rw::TMemberEntry> others = {}) {
    others.insert(others.begin(), Entry(kMe, "我", my_role));
    const std::size_t count = others.size();
    rw::TEnterReply reply = RoomReply(room_kind);
    if (my_role == rw::kRoleOwner) reply.owner = kMe;
    room_.SetReply(reply);
    room_.SetMembers(std::move(others));
    if (!manager_) Start();
    M().ConnectServer(HandOver());
    ASSERT_TRUE(RunUntil([&] { return M().Members().size() == count && M().Me(); }));
  }

  // A well-formed message of the room server whose effect shows that every message it sent before
  // has been handled: a system message of a fresh text in the private pane.
  void Barrier() {
    const std::string text = "barrier " + std::to_string(next_barrier_++);
    room_.Send(rw::BuildSystemMessage(text));
    ASSERT_TRUE(RunUntil([&] { return LastLine(room::TPane::kPrivate) == "【系统消息】: " + text; }));
  }

  room::TRoomForm* Form() { return static_cast<room::TRoomWindows&>(M().View()).Form(); }
  QStringList Lines(room::TPane pane) {
    room::TRoomForm* form = Form();
    if (!form) return {};
    return form->Pane(pane)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  std::string LastLine(room::TPane pane) {
    const QStringList lines = Lines(pane);
    return lines.isEmpty() ? std::string() : lines.last().toStdString();
  }
  bool LineShown(room::TPane pane, const std::string& text) {
    return RunUntil([&] { return Lines(pane).contains(QString::fromStdString(text)); });
  }
  TMember* Member(std::uint32_t code) { return M().GetRoomMember(code); }

  // What the stand-in "KivChatRoom" got, one line per local message: code in hex and data in hex.
  std::vector<std::string> LobbyLog() const {
    std::vector<std::string> lines;
    std::ifstream in(runtime_.AppFolder() / "lobby_probe.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool LobbyGot(const std::string& prefix) {
    return RunUntil([&] {
      const auto log = LobbyLog();
      return std::any_of(log.begin(), log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
  }

  TPluginRuntime runtime_{kMe};
  TScriptedRoom room_{true};
  TScriptedRoom data_{false};
  std::unique_ptr<TManager> manager_;
  std::vector<std::uint32_t> host_codes_;
  int stops_ = 0;
  int next_barrier_ = 1;
  QObject life_;
};

}  // namespace kiv
