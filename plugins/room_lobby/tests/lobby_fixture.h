// The room lobby tests' fixture: the lobby manager with its real windows, a global manager and plug-in
// host of the test's own, this process's transport started on loopback, and a scripted lobby server
// (a second transport engine) at the lobby address the login reply named. The test plays the main
// program: the transport's messages and lost peers reach the manager through the main program's
// handlers, and the host's callback writes down what the plug-in asks of the main program.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chatroom_manager.h"
#include "lobby_windows.h"
#include "manager/message_forms.h"
#include "message_windows.h"
#include "plugin_runtime.h"
#include "protocol/lobby.h"
#include "qt_app.h"
#include "qt_wait.h"
#include "scripted_server.h"
#include "udp/global_udp.h"
#include "udp_interface.h"

namespace kiv {

namespace lw = lobby_wire;
using room_lobby::TManager;

inline constexpr std::uint32_t kMe = 10001;
inline const std::filesystem::path kProbes = std::filesystem::path(KIV_TEST_DIR) / "room_lobby_fixtures";

// The manager the main program's handlers hand the transport's messages to.
inline TManager* g_lobby_manager = nullptr;
inline void LobbyOnData(std::uint16_t remote, const void* data, std::uint32_t size) {
  if (g_lobby_manager) g_lobby_manager->OnDataRecive(remote, static_cast<const std::uint8_t*>(data), size);
}
inline void LobbyOnLost(std::uint16_t remote, std::uint8_t) {
  if (g_lobby_manager) g_lobby_manager->OnDisConnect(remote);
}

// A room as the lobby server lists it in a search result.
inline lw::TRoomEntry Entry(std::uint32_t room, const std::string& name) {
  lw::TRoomEntry e;
  e.room = room;
  e.name = name;
  e.max_members = 10;
  e.owner = 10003;
  e.open_flag = lw::kRoomOpen;
  e.room_kind = 1;
  return e;
}

inline Bytes EnterReply(std::uint32_t room, std::uint8_t result,
                        std::uint8_t type = lw::enter_reply::kFromLobby) {
  lw::TEnterReply m;
  m.type = type;
  m.result = result;
  m.room = room;
  m.server = {"127.0.0.2", 9013};
  m.second_server = {"127.0.0.3", 9014};
  m.flag = 7;
  return lw::BuildEnterReply(m);
}

inline Bytes CollectionResult(std::uint8_t kind, std::uint8_t result, std::uint32_t room,
                              std::uint32_t target = kMe) {
  return lw::BuildCollectionResult({target, result, kind, room});
}

inline Bytes RoomList(std::vector<lw::TRoomListEntry> rooms, std::uint32_t user = kMe) {
  lw::TRoomListReply m;
  m.user = user;
  m.kind = 0;
  m.rooms = std::move(rooms);
  return lw::BuildRoomListReply(m);
}

class LobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppType(1);
    std::filesystem::create_directories(runtime_.AppFolder() / "Plugins");
    ExeOnDataRecive = &LobbyOnData;
    ExeOnDisConnect = &LobbyOnLost;
    ASSERT_TRUE(StartUDP(0));
    GlobalManager->ChatRoomServerIP = "127.0.0.1";
    GlobalManager->ChatRoomServerPort = lobby_.Port();
    GlobalManager->SetupInfo.AutoOpenLobby = 0;
    GlobalManager->Me->SetMoney(1000);
    // The main window's plug-in area, with the friends' page in it.
    plugin_area_ = std::make_unique<QWidget>();
    plugin_area_->setLayout(new QVBoxLayout);
    friend_page_ = new QWidget(plugin_area_.get());
    plugin_area_->layout()->addWidget(friend_page_);
    plugin_area_->show();
    GlobalManager->PluginPanel = plugin_area_.get();
    PluginManager->ExeDealMessage = [this](std::uint32_t code, void*, std::uint32_t) {
      host_codes_.push_back(code);
    };
  }

  void TearDown() override {
    Stop();
    plugin_area_.reset();
    UDPStop();  // while the lobby peer is there to answer the disconnect; frees the transport's windows
    for (QWidget* window : QApplication::topLevelWidgets()) delete window;
    ExeOnDataRecive = nullptr;
    ExeOnDisConnect = nullptr;
  }

  TManager& Start(room_lobby::TLobbyOptions options = {}) {
    manager_ = std::make_unique<TManager>(&room_lobby::MakeLobbyWindows, options);
    g_lobby_manager = manager_.get();
    manager_->Start();
    return *manager_;
  }
  void Stop() {
    g_lobby_manager = nullptr;
    manager_.reset();
  }
  TManager& M() { return *manager_; }
  room_lobby::TLobbyWindows& Windows() { return static_cast<room_lobby::TLobbyWindows&>(manager_->View()); }

  // The lobby peer's handle of this client's newest connection, once the client sent it anything.
  std::uint16_t Client() {
    std::uint16_t handle = 0;
    RunUntil([&] {
      std::chrono::steady_clock::time_point newest{};
      for (std::uint32_t code : {lw::kRoomList, lw::kCategories, lw::kSearch, lw::kEnter, lw::kCollection,
                                 lw::kCreate, lw::kManagers, lw::kRoomSetup}) {
        for (const auto& got : lobby_.Messages(code)) {
          if (got.when < newest) continue;
          newest = got.when;
          handle = got.handle;
        }
      }
      return handle != 0;
    });
    return handle;
  }
  void Reply(const Bytes& message) { lobby_.Send(Client(), message); }

  // The requests of that code the lobby peer received so far.
  std::vector<Bytes> Requests(std::uint32_t code) {
    std::vector<Bytes> out;
    for (const auto& r : lobby_.Messages(code)) out.push_back(r.data);
    return out;
  }
  // Waits until the lobby peer holds `count` requests of that code.
  bool Requested(std::uint32_t code, std::size_t count = 1) {
    return RunUntil([&] { return lobby_.Messages(code).size() >= count; });
  }

  // A well-formed reply whose effect shows that every reply sent before it has been handled: a
  // category of a fresh id.
  void Barrier() {
    const std::uint16_t id = next_barrier_++;
    lw::TCategories m;
    m.categories.push_back({id, 0, "barrier", 0, 0, "", 0});
    Reply(lw::BuildCategories(m));
    ASSERT_TRUE(RunUntil([&] { return manager_->Categories().Find(id) != nullptr; }));
  }

  // Starts the manager with an empty room list from the lobby, so that the groups are settled.
  void StartSettled() {
    Start();
    ASSERT_TRUE(Requested(lw::kRoomList));
    Reply(RoomList({}));
    Barrier();
  }

  // The texts of the message windows now open; ClearMessages closes them.
  static std::vector<std::string> Messages() { return MessageTexts(); }

  // A stand-in plug-in from the fixtures folder, loaded into the test's host.
  void LoadProbe(const char* file) {
    const std::filesystem::path target = runtime_.AppFolder() / "Plugins" / file;
    std::filesystem::copy_file(kProbes / file, target, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(PluginManager->LoadPlugin(target));
  }
  // What a stand-in wrote down, one line per event.
  std::vector<std::string> ProbeLog(const char* log) const {
    std::vector<std::string> lines;
    std::ifstream in(runtime_.AppFolder() / log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path RoomFile() const { return runtime_.AppFolder() / "10001" / "ChatRoomInfo.dat"; }

  TPluginRuntime runtime_{kMe};
  std::unique_ptr<QWidget> plugin_area_;
  QWidget* friend_page_ = nullptr;
  TScriptedServer lobby_;
  std::unique_ptr<TManager> manager_;
  std::vector<std::uint32_t> host_codes_;
  std::uint16_t next_barrier_ = 60000;
};

}  // namespace kiv
