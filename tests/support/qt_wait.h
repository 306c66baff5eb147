// Runs the Qt event loop of a test until a condition holds: a hang guard, not a timing check.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <chrono>
#include <memory>
#include <thread>

namespace kiv {

template <typename Fn>
bool RunUntil(Fn done, int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Runs the Qt event loop until everything posted to this thread before the call has run (posted
// events run in the order they were posted): a barrier for queued calls and wake-ups, not a pause.
inline bool RunPostedEvents(int limit_ms = 20000) {
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
  return RunUntil([&ran] { return *ran; }, limit_ms);
}

}  // namespace kiv
