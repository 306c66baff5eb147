// The room's end-to-end tests' helpers: a real client with the room lobby "KivChatRoom" and the room
// plug-in "KivChatRoom_Inside" in its Plugins folder, entering rooms from the lobby window and driving
// the room window as a user does. The plug-ins' classes live in their own modules, so the windows are
// found by their object names and their Qt widget types.
//
// What a client shows of the room is read as text lines, the same in this process and in a peer
// process (which prints them): a member row "CODE NICKNAME [ROLE] [MARKS]", a pane's line and a
// message window's text.
#pragma once

#include <QInputDialog>
#include <QTimer>
#include <QTreeWidget>
#include <map>

#include "lobby_client_fixture.h"

namespace kiv::room_e2e {

using lobby_e2e::Child;
using lobby_e2e::kRoomPlugin;
using lobby_e2e::Window;

namespace lw = lobby_wire;

// The demo rooms of 10003 (--seed-demo): 1001 of kind 1 (members connect directly), 1002 "欢乐大厅" of
// kind 2, 1003 of kind 5 behind the password "kivora".
inline constexpr std::uint32_t kSmallRoom = 1001, kHall = 1002, kPasswordRoom = 1003;
inline constexpr std::uint32_t kOwner = 10003, kManager = 10002, kMember = 10001;

// Puts the room lobby and the room plug-in into the client's Plugins folder.
inline void InstallRoom(const std::filesystem::path& app) {
  const std::filesystem::path bin = KIV_BIN_DIR;
  for (const char* plugin : {"KivChatRoom.so", "KivChatRoom_Inside.so"})
    std::filesystem::copy_file(bin / "Plugins" / plugin, app / "Plugins" / plugin);
}

// ---- the room window -------------------------------------------------------------------------------

inline QWidget* RoomForm() {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QLatin1String("RoomForm")) return w;
  return nullptr;
}
inline QTreeWidget* MemberList() { return Child<QTreeWidget>(RoomForm(), "MemberList"); }

// A member row as the tests name it.
inline std::string MemberLine(std::uint32_t code, const char* nickname, const char* role = "",
                              const char* marks = "") {
  return std::to_string(code) + " " + nickname + " [" + role + "] [" + marks + "]";
}

// The member rows the room window shows, by code.
inline std::map<std::uint32_t, std::string> MemberLines() {
  std::map<std::uint32_t, std::string> lines;
  QTreeWidget* list = MemberList();
  for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    const std::uint32_t code = row->data(0, Qt::UserRole).toUInt();
    lines[code] = (row->text(0) + QLatin1Char(' ') + row->text(1) + QStringLiteral(" [") + row->text(2) +
                   QStringLiteral("] [") + row->text(3) + QLatin1Char(']'))
                      .toStdString();
  }
  return lines;
}
inline bool RowShown(const std::string& line) {
  return RunUntil([&] {
    for (const auto& [code, shown] : MemberLines())
      if (shown == line) return true;
    return false;
  });
}
inline bool RowsAre(const std::vector<std::string>& lines, int limit_ms = 20000) {
  return RunUntil(
      [&] {
        std::vector<std::string> shown;
        for (const auto& [code, line] : MemberLines()) shown.push_back(line);
        std::vector<std::string> wanted = lines;
        std::sort(wanted.begin(), wanted.end());
        std::sort(shown.begin(), shown.end());
        return shown == wanted;
      },
      limit_ms);
}

// The lines of the room window's pane ("PublicPane" or "PrivatePane"), oldest first.
inline QStringList PaneLines(const char* pane) {
  auto* edit = Child<QPlainTextEdit>(RoomForm(), pane);
  if (!edit || edit->toPlainText().isEmpty()) return {};
  return edit->toPlainText().split(QLatin1Char('\n'));
}
inline bool PaneShows(const char* pane, const QString& line, int limit_ms = 20000) {
  return RunUntil([&] { return PaneLines(pane).contains(line); }, limit_ms);
}

// Opens the member menu on the member's row and triggers the command of that object name; false when
// the menu does not offer it.
inline bool MemberCommand(std::uint32_t code, const char* action) {
  QTreeWidget* list = MemberList();
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; list && i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == code) row = list->topLevelItem(i);
  if (!row) return false;
  list->scrollToItem(row);
  emit list->customContextMenuRequested(list->visualItemRect(row).center());
  auto* menu = Child<QMenu>(RoomForm(), "MemberMenu");
  auto* command = Child<QAction>(RoomForm(), action);
  if (!menu || !command || !menu->isVisible() || !command->isVisible()) return false;
  menu->hide();
  command->trigger();
  return true;
}

// Answers the next room password question with `password`.
inline void AnswerPassword(const QString& password) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, password] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QInputDialog*>(window);
      if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("RoomPasswordDialog"))
        continue;
      dialog->setTextValue(password);
      dialog->accept();
      timer->deleteLater();
      return;
    }
  });
  timer->start(20);
}

// ---- the client ---------------------------------------------------------------------------------------

// The real client of a test fixture (`Base`: ClientTest or one of its servers' fixtures) with the room
// lobby and the room plug-in installed.
template <class Base>
class TRoomClient : public lobby_e2e::TRoomLobbyClient<Base> {
 protected:
  // Finds the room in the lobby window and enters it, answering the password question with
  // `password` when given; returns once the hand-over was asked for.
  static bool EnterRoom(std::uint32_t room, const QString* password = nullptr) {
    QWidget* lobby = Window("RoomListForm");
    if (!lobby) lobby = lobby_e2e::OpenLobby();
    if (!lobby) return false;
    if (password) AnswerPassword(*password);
    return lobby_e2e::TRoomLobbyClient<Base>::EnterFromLobby(lobby, room);
  }
  // Whether the user is inside: the room window lists the user.
  static bool Inside(std::uint32_t me) {
    return RunUntil([&] { return MemberLines().contains(me); });
  }
};

}  // namespace kiv::room_e2e
