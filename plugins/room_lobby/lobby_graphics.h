// Small helpers the lobby's windows share: the skin's named pictures and tool tips that show text
// from the network as it is. Main thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QTextDocument>

#include "manager/global_manager.h"

namespace kiv::room_lobby {

// The skin's picture of that name; an empty picture when the skin has none.
inline QPixmap Picture(const char* name) {
  const QImage* picture = GlobalManager->GetGraphic(QLatin1String(name));
  return picture ? QPixmap::fromImage(*picture) : QPixmap();
}

// A tool tip that shows `text` as plain text (Qt takes a tip that looks like markup for markup).
inline QString PlainToolTip(const QString& text) {
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace kiv::room_lobby
