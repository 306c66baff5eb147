// MA_Placement: where the main window goes when the user signs in.
//
// Where it was at the last sign-out (the system record's MainLeft, MainTop, MainWidth and MainHeight,
// each -1 when not stored), else at the right edge of the screen just above the task bar. A slot
// ("Kivora --main-window-slot=N") takes the right-edge place moved N window widths to the left and
// leaves the stored placement aside, so several clients on one desktop (scripts/run --two) stand
// side by side instead of on top of each other.
#pragma once

#include <QRect>
#include <QSize>
#include <optional>

#include "manager/setup_records.h"

namespace kiv {

// Pixels between two slots, room for a window manager's frames.
inline constexpr int kMainSlotGap = 12;

// The main window's geometry: `own` is its size when nothing is stored, `screen` the primary screen.
QRect MainWindowPlacement(const TSystemInfo& system, QSize own, const QRect& screen, int taskbar_height,
                          std::optional<int> slot);

}  // namespace kiv
