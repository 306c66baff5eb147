// KivChatRoom: the room lobby plug-in. Its exports create and free the one manager (with its
// windows) and hand it the transport callbacks and the local messages; each catches and drops its
// own failures.
#include <memory>

#include "chatroom_manager.h"
#include "lobby_windows.h"
#include "manager/global_manager.h"
#include "plugin/plugin_exports.h"
#include "system/main_thread.h"

namespace {

std::unique_ptr<kiv::room_lobby::TManager> manager;

void OnDataRecive(std::uint16_t remote, const void* data, std::uint32_t size) {
  kiv::AssertMainThread("room_lobby::TManager");
  kiv::plugin_exports::Guarded([&] {
    if (manager && data) manager->OnDataRecive(remote, static_cast<const std::uint8_t*>(data), size);
  });
}

// The lobby connection's end: nothing from its handle is believed afterwards.
void OnDisConnect(std::uint16_t remote, std::uint8_t) {
  kiv::AssertMainThread("room_lobby::TManager");
  kiv::plugin_exports::Guarded([&] {
    if (manager) manager->OnDisConnect(remote);
  });
}

void Describe(kiv::TPluginInfo& info) {
  info.name.SetText("KivChatRoom");
  info.caption.SetText("视频聊天室");
  info.kind = kiv::kPluginKindPage;
  info.auto_start = 0;
  info.version = 1001;
  info.on_data = &OnDataRecive;
  info.on_disconnect = &OnDisConnect;
  info.active_graphic.SetText("ChatRoomActive");
  info.inactive_graphic.SetText("ChatRoomInActive");
}

bool Start() {
  if (!kiv::GlobalManager || !kiv::GlobalManager->Me) return false;
  if (!manager) {
    // The manager is reachable before it starts: starting connects, and the lobby's answers may
    // arrive while it waits.
    manager = std::make_unique<kiv::room_lobby::TManager>(&kiv::room_lobby::MakeLobbyWindows);
    manager->Start();
  }
  manager->BringToFront();
  return true;
}

void Stop() { manager.reset(); }

void Deal(std::uint32_t code, void* data, std::uint32_t size) {
  kiv::AssertMainThread("room_lobby::TManager");
  if (manager) manager->DealMessage(code, data, size);
}

}  // namespace

KIV_PLUGIN_EXPORTS(Describe, Start, Stop, Deal)
