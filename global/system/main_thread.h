// Main_thread: for objects used on the main thread only (the global manager's windows, the plug-ins'
// managers). The main thread is the application object's; before there is one, every thread is.
#pragma once

#include <QCoreApplication>
#include <QThread>

namespace kiv {

inline bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

// Debug builds stop the program, naming `who`, when it is used from another thread.
inline void AssertMainThread([[maybe_unused]] const char* who) {
#ifndef NDEBUG
  if (!OnMainThread()) qFatal("%s is used on the main thread only, and was called from another thread", who);
#endif
}

}  // namespace kiv
