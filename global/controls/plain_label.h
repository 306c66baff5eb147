// A label for text from outside (names and descriptions from the servers, the user's own entries):
// shown as plain text, never guessed to be rich text.
#pragma once

#include <QLabel>
#include <QLatin1String>

namespace kiv {

inline QLabel* PlainLabel(QWidget* parent, const char* object_name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(object_name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace kiv
