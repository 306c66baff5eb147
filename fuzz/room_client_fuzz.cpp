// The room plug-in's manager (room::TManager, with its real windows on the offscreen platform) over
// arbitrary room messages and the user's member commands between them. It runs as the core tests
// run it: a global manager and plug-in host of its own over a scratch application folder, signed in
// as 10001, this process's transport on loopback, and three peers (transport engines that take
// everything and answer nothing): the room server and the data server of the hand-over, which the
// manager connects to, and a member (10002), which this process connects to as a member's direct
// connection. The world starts inside a room of kind 2 whose member list holds 10001, 10002 at the
// member peer's address and the owner 10003. Messages reach the manager through its receive entry
// point on the room server's, the data server's or the member's handle, in buffers of exactly their
// size. Questions the manager asks are answered "No" at once.
//
// The manager connects to the members of small rooms by the addresses the room server names: every
// address in a member list or an arrival is made the loopback address before it is handed over,
// and the connection delays are a day, so that nothing leaves this machine and no input waits for
// a connection. A world whose manager stopped its plug-in (kicked, refused) is made anew.
//
// Checks that nothing crashes or reads past a message (the sanitizers), that the member list stays
// within what a room can hold, that the queue and the speaker displays name only members (each
// once), and that there are no more speaker displays than any room has.
//
// Input: records of [u8 selector][u16 length][bytes] (the last one may be short). A selector below
// 0x80 is a message: selector % 4 picks the handle (0 and 3 the room server, 1 the data server, 2
// the member), with bit 6 the bytes are the whole message, else the code of entry (selector >> 2) %
// 8 of kRoomCodes is put in front of them. A selector from 0x80 is member command
// (selector & 0x7F) % 6 of Command, with the first four bytes (little-endian, zero when fewer) as
// the member and the fifth as its argument. The seeds come from room_fuzz_seeds.
//
// Run it with -entropic=0 -detect_leaks=0, as fuzz_lobby_client.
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
#include <set>
#include <string>
#include <vector>

#include "base/wire.h"
#include "fuzz_steps.h"
#include "manager/global_manager.h"
#include "manager/message_forms.h"
#include "offscreen_app.h"
#include "plugin/plugin_manager.h"
#include "plugin_runtime.h"
#include "protocol/lobby.h"
#include "protocol/room.h"
#include "room_manager.h"
#include "room_windows.h"
#include "scratch_folder.h"
#include "udp/global_udp.h"
#include "udp_interface.h"
#include "udp_kivudp.h"

namespace {

using namespace kiv;
using namespace kiv::fuzz;
namespace lw = lobby_wire;
namespace rw = room_wire;
using room::TManager;
using room::TServer;

constexpr std::uint32_t kMe = 10001, kMember = 10002, kOwner = 10003;
constexpr std::uint32_t kRoomId = 5001;
constexpr int kDay = 24 * 3600 * 1000;

constexpr std::uint32_t kRoomCodes[] = {rw::kEnterReply,  rw::kMemberList,    rw::kMemberEnterLeave,
                                        rw::kMemberState, rw::kSystemMessage, rw::kRoomChanged,
                                        rw::kRoomSetup,   rw::kChat};

// Made once and never freed: Qt's own globals are gone by the time exit handlers would free them.
QApplication* app = nullptr;

TManager* g_manager = nullptr;
void OnData(std::uint16_t remote, const void* data, std::uint32_t size) {
  if (g_manager) g_manager->OnDataRecive(remote, static_cast<const std::uint8_t*>(data), size);
}
void OnLost(std::uint16_t remote, std::uint8_t reason) {
  if (g_manager) g_manager->OnDisConnect(remote, reason);
}

// Makes every member address the message names the loopback address (ports stay).
void KeepOnLoopback(std::vector<std::uint8_t>& message) {
  auto loopback = [&](std::size_t at) {
    if (at + 16 > message.size()) return;
    std::memset(message.data() + at, 0, 16);
    std::memcpy(message.data() + at, "127.0.0.1", 9);
  };
  if (message.size() < 4) return;
  const std::uint32_t code = LoadU32(message.data());
  if (code == rw::kMemberList && message.size() > rw::member_list::kCount) {
    for (std::size_t i = 0; i < message[rw::member_list::kCount]; ++i)
      loopback(rw::member_list::kHeaderSize + i * rw::member_list::kEntrySize + rw::member_list::kAddress);
  } else if (code == rw::kMemberEnterLeave) {
    loopback(rw::member_enter_leave::kAddress);
  }
}

struct World {
  TPluginRuntime runtime{kMe};
  TKivUDP room_server{TEngineOptions{}}, data_server{TEngineOptions{}}, member{TEngineOptions{}};
  std::unique_ptr<QWidget> plugin_area;
  std::unique_ptr<TManager> manager;
  std::uint16_t direct = 0;
  bool stopped = false;
  QTimer answer_no;

  World() {
    ExeOnDataRecive = &OnData;
    ExeOnDisConnect = &OnLost;
    for (TKivUDP* peer : {&room_server, &data_server, &member}) {
      peer->SetCallbacks([](std::uint16_t, const std::uint8_t*, std::uint32_t) {},
                         [](std::uint16_t, std::uint8_t) {});
      if (!peer->Start(0, 1)) std::abort();
    }
    if (!StartUDP(0)) std::abort();
    GlobalManager->Me->password = "kivora";
    GlobalManager->Me->nickname = "我";
    GlobalManager->Me->own_ip = "127.0.0.1";
    GlobalManager->SetupInfo.SoundOn = 0;
    plugin_area = std::make_unique<QWidget>();
    plugin_area->setLayout(new QVBoxLayout);
    GlobalManager->PluginPanel = plugin_area.get();
    PluginManager->ExeDealMessage = [](std::uint32_t, void*, std::uint32_t) {};
    // A question runs its own event loop: this answers it.
    QObject::connect(&answer_no, &QTimer::timeout, [] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) box->reject();
    });
    answer_no.start(5);
    room::TRoomOptions options;
    options.connect_timeout_ms = 3000;
    options.list_connect_delay_ms = kDay;
    options.arrival_connect_delay_ms = kDay;
    manager = std::make_unique<TManager>(
        &room::MakeRoomWindows, [this] { stopped = true; }, options);
    g_manager = manager.get();

    TChatRoomServerInfo info{};
    info.RoomID = kRoomId;
    info.ServerIP.SetText("127.0.0.1");
    info.ServerPort = room_server.LocalPort();
    info.SecondServerIP.SetText("127.0.0.1");
    info.SecondServerPort = data_server.LocalPort();
    manager->ConnectServer(info);
    direct = static_cast<std::uint16_t>(UDPConnect("127.0.0.1", member.LocalPort(), 5000));
    if (Handle(0) == 0 || Handle(1) == 0 || direct == 0) std::abort();

    rw::TEnterReply reply;
    reply.room = kRoomId;
    reply.name = "房间";
    reply.max_speakers = 2;
    reply.room_kind = 2;
    reply.rent_start = 45000;
    reply.open_days = 30000;
    reply.owner = kOwner;
    reply.open_flag = lw::kRoomOpen;
    Feed(0, rw::BuildEnterReply(reply));
    rw::TMemberList list;
    list.members = {{kMe, "我", 1, 0, {"127.0.0.1", 40000}, 0, rw::kRoleMember},
                    {kMember, "成员", 1, 0, {"127.0.0.1", member.LocalPort()}, 0, rw::kRoleMember},
                    {kOwner, "房主", 1, 0, {"127.0.0.1", 40001}, 0, rw::kRoleOwner}};
    Feed(0, rw::BuildMemberList(list));
    if (!manager->Me()) std::abort();
  }
  ~World() {
    g_manager = nullptr;
    manager.reset();
    plugin_area.reset();
    UDPStop();
    for (QWidget* window : QApplication::topLevelWidgets()) delete window;
    ExeOnDataRecive = nullptr;
    ExeOnDisConnect = nullptr;
    for (TKivUDP* peer : {&room_server, &data_server, &member}) peer->Stop();
  }

  // The handle `which` names: 0 the room server, 1 the data server, 2 the member.
  std::uint16_t Handle(int which) const {
    switch (which) {
      case 0:
        return manager->Servers().Handle(TServer::kRoom);
      case 1:
        return manager->Servers().Handle(TServer::kData);
      default:
        return direct;
    }
  }

  // A message in a heap block of exactly its size, so that a read past it does not go unnoticed.
  void Feed(int which, std::vector<std::uint8_t> message) {
    KeepOnLoopback(message);
    auto block = std::make_unique<std::uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), block.get());
    manager->OnDataRecive(Handle(which), block.get(), static_cast<std::uint32_t>(message.size()));
  }

  void Command(std::uint8_t command, std::uint32_t code, std::uint8_t argument) {
    switch (command % 6) {
      case 0:
        manager->RequestSpeak();
        break;
      case 1:
        manager->ToggleBan(code, static_cast<rw::TStateKind>(1 + argument % 3));
        break;
      case 2:
        manager->ToggleSpeaker(code);
        break;
      case 3:
        manager->Kick(code, argument % 3);
        break;
      case 4:
        manager->ToggleTemporaryManager(code);
        break;
      default:
        manager->SendMemberState(static_cast<rw::TStateKind>(argument % 10), argument >> 4, code);
        break;
    }
  }

  void Check() const {
    const room::TMemberList& members = manager->Members();
    if (members.size() > room::TMemberList::kMaxMembers) std::abort();
    std::set<std::uint32_t> queued;
    for (std::uint32_t code : manager->Queue())
      if (!manager->GetRoomMember(code) || !queued.insert(code).second) std::abort();
    std::set<std::uint32_t> shown;
    for (std::uint32_t code : manager->Displays())
      if (code != 0 && (!manager->GetRoomMember(code) || !shown.insert(code).second)) std::abort();
    if (manager->Displays().size() > static_cast<std::size_t>(rw::MicrophoneCount(rw::kSmallRoom)))
      std::abort();
  }
};

// Made anew now and then, and never freed at exit, as the application (see fuzz_lobby_client): at
// exit the timers stop and the windows hide, then the transport stops.
World* world = nullptr;
void StopAtExit() {
  std::error_code ec;
  std::filesystem::remove_all(world->runtime.AppFolder(), ec);
  world->answer_no.stop();
  for (QTimer* timer : world->manager->findChildren<QTimer*>()) timer->stop();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (QTimer* timer : window->findChildren<QTimer*>()) timer->stop();
    window->hide();  // stopping the transport runs events: nothing may paint with Qt's statics gone
  }
  UDPStop();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  app = StartOffscreenApp(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One manager for many inputs (its windows take a while to make); renewed now and then, and when
  // it stopped its plug-in.
  static int inputs = 0;
  if (!world || world->stopped || ++inputs % 200 == 0) {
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
      const std::uint32_t code = length >= 4 ? LoadU32(bytes) : 0;
      world->Command(selector & 0x7F, code, length >= 5 ? bytes[4] : 0);
    } else {
      world->Feed(selector % 4 == 3 ? 0 : selector % 4,
                  step.Message(!(selector & 0x40), kRoomCodes[(selector >> 2) % std::size(kRoomCodes)]));
    }
    QCoreApplication::processEvents();
    world->Check();
    return !world->stopped;
  });
  // The notices the messages raised.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<TMessageForm*>(window)) delete window;
  return 0;
}
