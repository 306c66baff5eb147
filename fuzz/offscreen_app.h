// The Qt application of a fuzz target that drives a client plug-in's manager and windows: offscreen,
// kept in memory (the application folder is written after many messages), kept off the sound server,
// living for the whole run. Include it from one source of the target: it defines the leak checker's
// suppressions.
#pragma once

#include <QApplication>
#include <QByteArray>

#include "declare/declare.h"
#include "scratch_folder.h"

// The font library the windows' text loads keeps blocks no pointer of the program reaches, once.
// NOLINTNEXTLINE(readability-identifier-naming): the leak checker looks for this name
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kiv::fuzz {

inline QApplication* StartOffscreenApp(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TMPDIR", QByteArray::fromStdString(ScratchFolder().string()));
  qputenv("PULSE_SERVER", "unix:/nonexistent/kivora-fuzz-pulse");
  SetAppType(1);
  auto* app = new QApplication(*argc, *argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return app;
}

}  // namespace kiv::fuzz
