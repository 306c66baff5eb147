// ChatRoom_Main: the room panel in the main window's plug-in area. A "聊天室大厅" button that opens
// the lobby window, and a frame bar with one section per room group ("{name}[{rooms}]", group 1
// open) and one button per room ("[{id}]{name}"). A click on a room opens the panel menu 200 ms later
// unless a double-click (which enters the room) follows; a right-click anywhere opens the menu.
//
// The plug-in area shows one page at a time, as the main window's page buttons expect: bringing this
// panel to the front hides the other pages there, and another page shown there hides this one.
//
// Threads: main thread only.
#pragma once

#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "controls/frame_bar.h"

namespace kiv::room_lobby {

class TManager;

class TChatMainForm : public QWidget {
  Q_OBJECT

 public:
  TChatMainForm(TManager& manager, QWidget* parent);

  // Shows this page of the plug-in area and hides the others.
  void BringToFront();
  // Redraws the bar from the manager's room groups (ShowRoomList).
  void Draw();
  // Shows and hides the menu's entries for the room under the mouse.
  void PrepareMenu();

  TKivFrameBar* Bar() const { return bar_; }
  QMenu* Menu() const { return menu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildMenu();
  void RoomClicked(std::uint32_t room);
  void RoomDoubleClicked(std::uint32_t room);
  void EnterChosen(std::uint32_t room);
  // Whether `watched` is another page of the plug-in area.
  bool IsOtherPage(const QObject* watched) const;

  TManager& manager_;
  QPushButton* lobby_button_;
  TKivFrameBar* bar_;
  QMenu* menu_;
  QAction *enter_ = nullptr, *view_ = nullptr, *delete_ = nullptr, *separator_ = nullptr;
  QTimer click_timer_;
  // The release that ends a double-click is not a new single click.
  bool swallow_click_ = false;
};

}  // namespace kiv::room_lobby
