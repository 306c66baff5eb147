// KivChatRoom_Inside: the room plug-in. Its exports create and free the one manager (with its
// windows) and hand it the transport callbacks and the room's servers; each catches and drops its
// own failures.
#include <memory>

#include "manager/global_manager.h"
#include "plugin/plugin_exports.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room.h"
#include "room_manager.h"
#include "room_windows.h"
#include "system/main_thread.h"

namespace {

std::unique_ptr<kiv::room::TManager> manager;

void OnDataRecive(std::uint16_t remote, const void* data, std::uint32_t size) {
  kiv::AssertMainThread("room::TManager");
  kiv::plugin_exports::Guarded([&] {
    if (manager && data) manager->OnDataRecive(remote, static_cast<const std::uint8_t*>(data), size);
  });
}

void OnDisConnect(std::uint16_t remote, std::uint8_t reason) {
  kiv::AssertMainThread("room::TManager");
  kiv::plugin_exports::Guarded([&] {
    if (manager) manager->OnDisConnect(remote, reason);
  });
}

void Describe(kiv::TPluginInfo& info) {
  info.name.SetText(kiv::room_messages::kPlugin);
  info.caption.SetText("视频聊天室插件");
  info.kind = kiv::kPluginKindOther;
  info.auto_start = 0;
  info.version = 1002;
  info.on_data = &OnDataRecive;
  info.on_disconnect = &OnDisConnect;
}

// Deferred action 1: the plug-in stops itself through the host, which frees the manager.
void StopThroughHost() {
  if (kiv::PluginManager) kiv::PluginManager->StopPlugin(kiv::room_messages::kPlugin);
}

bool Start() {
  if (!kiv::GlobalManager || !kiv::GlobalManager->Me) return false;
  if (!manager)
    manager = std::make_unique<kiv::room::TManager>(&kiv::room::MakeRoomWindows, &StopThroughHost);
  return true;
}

void Stop() { manager.reset(); }

void Deal(std::uint32_t code, void* data, std::uint32_t size) {
  kiv::AssertMainThread("room::TManager");
  if (manager) manager->DealMessage(code, data, size);
}

}  // namespace

KIV_PLUGIN_EXPORTS(Describe, Start, Stop, Deal)
