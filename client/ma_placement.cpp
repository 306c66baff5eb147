#include "ma_placement.h"

#include <algorithm>

namespace kiv {

QRect MainWindowPlacement(const TSystemInfo& system, QSize own, const QRect& screen, int taskbar_height,
                          std::optional<int> slot) {
  const bool stored = !slot.has_value();
  const int width = stored && system.MainWidth > 0 ? system.MainWidth : own.width();
  const int height = stored && system.MainHeight > 0 ? system.MainHeight : own.height();
  const int top = stored && system.MainTop != -1 ? system.MainTop : screen.height() - taskbar_height - height;
  int left = stored && system.MainLeft != -1 ? system.MainLeft : screen.width() - width - 1;
  // A slot too far left for the screen stays on it.
  if (slot) left = std::max(0, left - *slot * (width + kMainSlotGap));
  return {left, top, width, height};
}

}  // namespace kiv
