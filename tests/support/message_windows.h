// The global manager's message windows and questions, as a widget test sees and answers them: the
// texts of the open message windows, and a Yes/No or text question answered as soon as it opens. The
// test program links Global and runs the Qt event loop while it waits (qt_wait.h).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "manager/message_forms.h"
#include "qt_wait.h"

namespace kiv {

// The texts of the message windows now open.
inline std::vector<std::string> MessageTexts() {
  std::vector<std::string> texts;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TMessageForm*>(window); form && form->isVisible())
      texts.push_back(form->TextLabel()->text().toStdString());
  return texts;
}

// Waits until a message window with that text is open.
inline bool MessageShown(const std::string& text) {
  return RunUntil([&] {
    const std::vector<std::string> all = MessageTexts();
    return std::find(all.begin(), all.end(), text) != all.end();
  });
}

inline bool MessageShown(const QString& text) { return MessageShown(text.toStdString()); }
inline bool MessageShown(const char* text) { return MessageShown(std::string(text)); }

// Closes every message window.
inline void ClearMessages() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<TMessageForm*>(window)) delete window;
}

// Answers the next Yes/No question with Yes or No; `asked` gets its text.
inline void AnswerQuestion(bool yes, QString* asked = nullptr) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, yes, asked] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (!box || !box->isVisible()) continue;
      auto* button =
          box->findChild<QAbstractButton*>(yes ? QStringLiteral("YesButton") : QStringLiteral("NoButton"));
      if (!button) continue;
      if (asked) *asked = box->text();
      button->click();
      timer->deleteLater();
      return;
    }
  });
  timer->start(20);
}

// Answers the next text question with `text`, or cancels it; `title` and `prompt` get what it showed.
inline void AnswerText(const QString& text, bool accept = true, QString* title = nullptr,
                       QString* prompt = nullptr) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, text, accept, title, prompt] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QInputDialog*>(window);
      if (!dialog || !dialog->isVisible()) continue;
      if (title) *title = dialog->windowTitle();
      if (prompt) *prompt = dialog->labelText();
      dialog->setTextValue(text);
      accept ? dialog->accept() : dialog->reject();
      timer->deleteLater();
      return;
    }
  });
  timer->start(20);
}

}  // namespace kiv
