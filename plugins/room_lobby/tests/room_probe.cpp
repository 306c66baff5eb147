// A stand-in plug-in for the room lobby's tests: built once as "KivChatRoom_Inside" (the room
// plug-in the lobby hands a room to) and once as a game plug-in. It appends a line per event to a
// file in the application folder: "start", "stop", or a local message as its code in hex and its
// data in hex ("-" for none; a message of size 0 carries a pointer, written as "pointer").
#include <cstdio>
#include <fstream>
#include <string>

#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"

namespace {

void Note(const std::string& line) {
  if (kiv::GlobalManager)
    std::ofstream(kiv::GlobalManager->AppPath + PROBE_LOG, std::ios::app) << line << "\n";
}

}  // namespace

extern "C" {

void GetPluginInfo(kiv::TPluginInfo* info) {
  *info = kiv::TPluginInfo{};
  info->name.SetText(PROBE_NAME);
  info->caption.SetText("probe");
  info->kind = kiv::kPluginKindOther;
  info->version = PROBE_VERSION;
}

std::uint32_t StartPlugin() {
  Note("start");
  return 1;
}

std::uint32_t StopPlugin() {
  Note("stop");
  return 1;
}

void DealMessage(std::uint32_t code, void* data, std::uint32_t size) {
  char head[16];
  std::snprintf(head, sizeof head, "%x ", static_cast<unsigned>(code));
  std::string line = head;
  if (size == 0) {
    line += data ? "pointer" : "-";
  } else {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::uint32_t i = 0; i < size; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(bytes[i]));
      line += hex;
    }
  }
  Note(line);
}

}  // extern "C"
