// The room lobby plug-in's manager (TManager, with its real windows on the offscreen platform) over
// arbitrary lobby replies and the user's operations between them. It runs as the core tests run
// it: a global manager and plug-in host of its own over a scratch application folder, signed in as
// 10001, this process's transport on loopback, and a lobby peer (a second transport engine that
// takes every request and answers none) at the lobby address of the login reply. Replies reach the
// manager through its receive entry point on the lobby connection it made, in buffers of exactly
// their size. Questions the manager asks are answered "No" at once.
//
// Checks that nothing crashes or reads past a reply (the sanitizers), that the visited group never
// holds more than ten rooms nor the other two more than one list reply can name, and that the room
// file the manager saves reads back (a file it could not read again would lose the visited rooms,
// which only the file keeps).
//
// Input: records of [u8 selector][u16 length][bytes] (the last one may be short). A selector below
// 0x80 is a reply: with bit 6 the bytes are the whole reply, else the code of entry selector % 8 of
// kReplyCodes is put in front of them. A selector from 0x80 is operation (selector & 0x7F) % 8 of
// Operate, with the first four bytes (little-endian, zero when fewer) as its room, category or
// flags and the rest as its text. The seeds come from lobby_fuzz_seeds.
//
// Run it with -entropic=0 -detect_leaks=0: the manager keeps its state from one input to the next,
// so every input would end in a leak scan, and with the windows' many features the entropic
// schedule's bookkeeping takes ten times the inputs' own time.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/wire.h"
#include "chatroom_manager.h"
#include "fuzz_steps.h"
#include "lobby_windows.h"
#include "manager/global_manager.h"
#include "manager/message_forms.h"
#include "offscreen_app.h"
#include "plugin/plugin_manager.h"
#include "plugin_runtime.h"
#include "protocol/lobby.h"
#include "protocol/local/room_lobby.h"
#include "room_file.h"
#include "scratch_folder.h"
#include "udp/global_udp.h"
#include "udp_interface.h"
#include "udp_kivudp.h"

namespace {

using namespace kiv;
using namespace kiv::fuzz;
namespace lw = lobby_wire;
namespace rm = room_lobby_messages;
using room_lobby::TManager;

constexpr std::uint32_t kMe = 10001;

constexpr std::uint32_t kReplyCodes[] = {lw::kSearchResult,     lw::kCreateResult, lw::kRoomListReply,
                                         lw::kCollectionResult, lw::kEnterReply,   lw::kManagersReply,
                                         lw::kRoomSetup,        lw::kCategories};
constexpr std::uint32_t kLocalCodes[] = {rm::kMsgViewRoom,      rm::kMsgModifyRoom,   rm::kMsgEnterRoomLater,
                                         rm::kMsgCollectRoom,   rm::kMsgEnterRoom,    rm::kMsgShowCategory,
                                         rm::kMsgRoomTabHidden, rm::kMsgRoomTabShown, rm::kMsgAddMeAsManager,
                                         rm::kMsgRefreshOwnData};

// Made once and never freed: Qt's own globals are gone by the time exit handlers would free them.
QApplication* app = nullptr;

TManager* g_manager = nullptr;
void OnData(std::uint16_t remote, const void* data, std::uint32_t size) {
  if (g_manager) g_manager->OnDataRecive(remote, static_cast<const std::uint8_t*>(data), size);
}
void OnLost(std::uint16_t remote, std::uint8_t) {
  if (g_manager) g_manager->OnDisConnect(remote);
}

// A room record as a window hands it to the manager.
TRoomInfo Room(std::uint32_t id) {
  TRoomInfo room{};
  room.RoomID = id;
  room.RoomName.SetText("房间" + std::to_string(id));
  room.MaxUser = 10;
  room.RoomKind = 1;
  return room;
}

struct World {
  TPluginRuntime runtime{kMe};
  TKivUDP lobby{TEngineOptions{}};  // the lobby peer: takes the requests, answers none
  std::unique_ptr<QWidget> plugin_area;
  std::unique_ptr<TManager> manager;
  QTimer answer_no;

  World() {
    ExeOnDataRecive = &OnData;
    ExeOnDisConnect = &OnLost;
    lobby.SetCallbacks([](std::uint16_t, const std::uint8_t*, std::uint32_t) {},
                       [](std::uint16_t, std::uint8_t) {});
    if (!lobby.Start(0, 1) || !StartUDP(0)) std::abort();
    GlobalManager->ChatRoomServerIP = "127.0.0.1";
    GlobalManager->ChatRoomServerPort = lobby.LocalPort();
    GlobalManager->SetupInfo.AutoOpenLobby = 0;
    GlobalManager->SetupInfo.SoundOn = 0;
    GlobalManager->Me->SetMoney(1000);
    plugin_area = std::make_unique<QWidget>();
    plugin_area->setLayout(new QVBoxLayout);
    plugin_area->show();
    GlobalManager->PluginPanel = plugin_area.get();
    PluginManager->ExeDealMessage = [](std::uint32_t, void*, std::uint32_t) {};
    // A question runs its own event loop: this answers it.
    QObject::connect(&answer_no, &QTimer::timeout, [] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) box->reject();
    });
    answer_no.start(5);
    room_lobby::TLobbyOptions options;
    options.countdown_tick_ms = 24 * 3600 * 1000;  // the lobby connection stays for the whole run
    manager = std::make_unique<TManager>(&room_lobby::MakeLobbyWindows, options);
    g_manager = manager.get();
    manager->Start();  // asks for the room list: connects to the lobby peer
    if (manager->Connection().Handle() == 0) std::abort();
  }
  ~World() {
    g_manager = nullptr;
    manager.reset();
    plugin_area.reset();
    UDPStop();
    for (QWidget* window : QApplication::topLevelWidgets()) delete window;
    ExeOnDataRecive = nullptr;
    ExeOnDisConnect = nullptr;
    lobby.Stop();
  }

  // A reply in a heap block of exactly its size, so that a read past it does not go unnoticed.
  void Reply(const std::vector<std::uint8_t>& reply) {
    auto block = std::make_unique<std::uint8_t[]>(reply.size());
    std::copy(reply.begin(), reply.end(), block.get());
    manager->OnDataRecive(manager->Connection().Handle(), block.get(),
                          static_cast<std::uint32_t>(reply.size()));
  }

  void Operate(std::uint8_t operation, std::uint32_t value, const std::string& text) {
    switch (operation % 8) {
      case 0:
        manager->ChooseRoom(Room(value));
        manager->EnterRoom(value);
        break;
      case 1:
        manager->SearchRoom();
        manager->SelectCategory(value);
        break;
      case 2:
        manager->SearchRoom();
        manager->FindRooms(static_cast<std::uint8_t>(lw::kSearchNumber + value % 3),
                           QString::fromStdString(text));
        break;
      case 3:
        manager->AdministerRoom(Room(value));
        break;
      case 4:
        manager->CollectRoom(Room(value));
        break;
      case 5: {
        room_lobby::TRoomChange change;
        change.modify = (value & 1) != 0;
        change.room = value >> 1;
        change.name = text;
        change.category = 4;
        change.subcategory = 41;
        change.max_members = 10;
        change.days = 30;
        change.max_speakers = 3;
        manager->SendCreateRoomMessage(change);
        break;
      }
      case 6:
        manager->UpdateRoomList();
        break;
      default: {
        // A local message of another plug-in: the text's first byte picks it, the value and the
        // rest of the text are its data.
        const std::uint32_t code =
            kLocalCodes[text.empty() ? 0 : static_cast<std::uint8_t>(text[0]) % std::size(kLocalCodes)];
        std::vector<char> data(sizeof value);
        std::memcpy(data.data(), &value, sizeof value);
        if (!text.empty()) data.insert(data.end(), text.begin() + 1, text.end());
        manager->DealMessage(code, data.data(), static_cast<std::uint32_t>(data.size()));
        break;
      }
    }
  }

  // The groups' bounds, and the saved file reads back.
  void Check() const {
    const room_lobby::TRoomGroups& groups = manager->Groups();
    if (groups.Group(lw::kGroupVisited)->rooms.size() > room_lobby::kMaxVisitedRooms) std::abort();
    for (std::uint8_t own : {lw::kGroupCreated, lw::kGroupFavourite})
      if (groups.Group(own)->rooms.size() > room_lobby::kMaxOwnGroupRooms) std::abort();
    const std::filesystem::path file = GlobalManager->UserFolder() / room_lobby::kRoomFileName;
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !room_lobby::LoadRoomFile(file, kMe)) std::abort();
  }
};

// Made anew now and then, and never freed at exit, as the application: Qt makes statics of its own
// while the inputs run, and those are gone before exit would free it. But the process's transport
// must stop while everything is there (its own static would stop it last, letting the manager's
// timers run among what is gone): at exit every timer stops, then the transport.
World* world = nullptr;
void StopAtExit() {
  std::error_code ec;
  std::filesystem::remove_all(world->runtime.AppFolder(), ec);
  world->answer_no.stop();
  for (QTimer* timer : world->manager->findChildren<QTimer*>()) timer->stop();
  for (QWidget* window : QApplication::topLevelWidgets())
    for (QTimer* timer : window->findChildren<QTimer*>()) timer->stop();
  UDPStop();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  app = StartOffscreenApp(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One manager for many inputs (its windows take a while to make); renewed now and then so that
  // each input starts from a state a few hundred inputs old at most.
  static int inputs = 0;
  if (!world || ++inputs % 200 == 0) {
    const bool first = world == nullptr;
    delete world;
    world = new World;
    if (first) std::atexit(&StopAtExit);
  }
  ForEachStep(data, size, THead::kPlain, [&](const TFuzzStep& step) {
    const std::uint8_t selector = step.selector;
    const std::uint8_t* bytes = step.body;
    const std::size_t length = step.length;
    if (selector >= 0x80) {
      std::uint32_t value = 0;
      if (length >= 4) value = LoadU32(bytes);
      const std::string text(reinterpret_cast<const char*>(bytes) + std::min<std::size_t>(length, 4),
                             length - std::min<std::size_t>(length, 4));
      world->Operate(selector & 0x7F, value, text);
    } else {
      world->Reply(step.Message(!(selector & 0x40), kReplyCodes[selector % std::size(kReplyCodes)]));
    }
    QCoreApplication::processEvents();
    world->Check();
  });
  // The notices the replies raised.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<TMessageForm*>(window)) delete window;
  return 0;
}
