#include "deferred_actions.h"

#include <QTimer>
#include <algorithm>

namespace kiv {

TDeferredActions::TDeferredActions(QObject* owner, std::function<void(int)> run)
    : owner_(owner), run_(std::move(run)) {}

TDeferredActions::~TDeferredActions() {
  for (auto& [action, timer] : timers_) delete timer;
}

void TDeferredActions::Start(int action, int delay_ms) {
  QTimer*& timer = timers_[action];
  if (!timer) {
    timer = new QTimer(owner_);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; an action waits at least its delay.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, owner_, [this, action] { run_(action); });
  }
  timer->start(std::max(0, delay_ms));
}

void TDeferredActions::Stop(int action) {
  if (const auto it = timers_.find(action); it != timers_.end()) it->second->stop();
}

void TDeferredActions::StopAll() {
  for (auto& [action, timer] : timers_) timer->stop();
}

bool TDeferredActions::Pending(int action) const {
  const auto it = timers_.find(action);
  return it != timers_.end() && it->second->isActive();
}

}  // namespace kiv
