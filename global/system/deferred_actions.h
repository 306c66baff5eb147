// Deferred actions (`AsynFunction` of the managers): numbered actions that run once, after a delay,
// on the main thread's event loop, after the handler that asked for them has returned. One
// single-shot timer per action number: starting an action that is pending restarts its timer, and
// a stopped action does not run.
//
// Threads: main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <map>

class QTimer;

namespace kiv {

class TDeferredActions {
 public:
  // `run` gets the action's number when its time comes; the timers are children of `owner`, which
  // must outlive this.
  TDeferredActions(QObject* owner, std::function<void(int)> run);
  // Frees the timers: no action runs once this is gone, even while the owner lives on.
  ~TDeferredActions();
  TDeferredActions(const TDeferredActions&) = delete;
  TDeferredActions& operator=(const TDeferredActions&) = delete;

  // Runs `action` once, `delay_ms` from now (at least that long: the timers are precise).
  void Start(int action, int delay_ms);
  void Stop(int action);
  void StopAll();
  bool Pending(int action) const;

 private:
  QObject* owner_;
  std::function<void(int)> run_;
  std::map<int, QTimer*> timers_;
};

}  // namespace kiv
