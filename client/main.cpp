// Kivora: the main program. It chooses its brand, creates the hidden main window (whose creation
// brings the session up) and runs the event loop; freeing the window takes the session down.
// "--sign-in" signs in at once as the saved first user of the login list; "--main-window-slot=N"
// (0 to 9) puts the main window of the first sign-in N window widths left of its place at the right
// edge of the screen, instead of where it was at the last sign-out.
#include <QApplication>
#include <memory>
#include <optional>
#include <utility>

#include "declare/declare.h"
#include "ma_main.h"

namespace {

constexpr int kMaxMainWindowSlot = 9;

std::optional<int> MainWindowSlot(const QStringList& arguments) {
  const QString prefix = QStringLiteral("--main-window-slot=");
  for (const QString& argument : arguments) {
    if (!argument.startsWith(prefix)) continue;
    bool ok = false;
    const int slot = argument.mid(prefix.size()).toInt(&ok);
    if (ok && slot >= 0 && slot <= kMaxMainWindowSlot) return slot;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::SetAppType(1);
  QApplication app(argc, argv);
  // The program lives in the tray: hiding or closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  kiv::TManagerOptions options;
  options.sign_in_at_start = QApplication::arguments().contains(QStringLiteral("--sign-in"));
  options.main_window_slot = MainWindowSlot(QApplication::arguments());
  auto main_form = std::make_unique<kiv::TMainForm>(std::move(options));
  const int result = QApplication::exec();
  main_form.reset();
  return result;
}
