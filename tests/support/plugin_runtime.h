// The shared runtime a plug-in's manager runs in, without a client: a global manager and a plug-in
// host (with no plug-ins) over a temporary application folder, and a signed-in user. The process's
// GlobalManager and PluginManager point at them while the object lives. The test program needs a
// QApplication (qt_app.h) and links Global.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "private_runtime.h"
#include "test_dir.h"

namespace kiv {

class TPluginRuntime {
 public:
  // `me`: the signed-in user's code; `home`: the handle of the home-server connection.
  explicit TPluginRuntime(std::uint32_t me, std::int32_t home = 1) {
    std::filesystem::create_directory(dir_.path() / "Plugins");
    global_ = std::make_unique<TGlobalManager>(dir_.path());
    GlobalManager = global_.get();
    plugins_ = std::make_unique<TPluginManager>(dir_.path());
    PluginManager = plugins_.get();
    GlobalManager->Me->SetUserCode(me);
    GlobalManager->Me->nickname = "me";
    GlobalManager->Me->state = kStateOnline;
    GlobalManager->LoadSetupInfo();
    GlobalManager->HomeServer = home;
    GlobalManager->RunState = kRunSignedIn;
  }
  ~TPluginRuntime() {
    PluginManager = nullptr;
    plugins_.reset();
    GlobalManager = nullptr;
    global_.reset();
  }
  TPluginRuntime(const TPluginRuntime&) = delete;
  TPluginRuntime& operator=(const TPluginRuntime&) = delete;

  const std::filesystem::path& AppFolder() const { return dir_.path(); }

 private:
  TestDir dir_;
  TPrivateRuntimeDir runtime_{dir_.path()};
  std::unique_ptr<TGlobalManager> global_;
  std::unique_ptr<TPluginManager> plugins_;
};

}  // namespace kiv
