// ChatRoom_List: the lobby window "聊天室大厅". Left, the user header, the search (by room number,
// room name or owner's number) and the category bar ("聊天室分类 {n}人"); right, tabs: "聊天大厅" with
// the room list of a category page or a search, its buttons and page controls, the room tab
// "聊天室" where the room plug-in places its window (hidden until the room plug-in asks for it), and
// one tab per game started from a category.
//
// The window shows what the manager keeps and calls the manager. Freed when closed: the game
// plug-ins of its tabs and the room plug-in are stopped first.
//
// Threads: main thread only.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "controls/frame_bar.h"
#include "declare/declare.h"
#include "room_categories.h"

namespace kiv::room_lobby {

class TManager;

class TRoomListForm : public QWidget {
  Q_OBJECT

 public:
  explicit TRoomListForm(TManager& manager);
  ~TRoomListForm() override;

  // The category bar, built or re-captioned in place from the manager's categories.
  void ShowCategories();
  // The room list and the page controls from the manager's search.
  void ShowSearch();
  // The user header.
  void ShowMyInfo();
  // The window's caption, and whether the room tab shows (the room plug-in's window is in it).
  void SetCaption(const QString& caption, bool room_tab);
  // A web-page category: the page opens in the desktop's browser.
  void ShowURL(const TRoomCategory& category);
  // A game category: the game's tab, the game plug-in installed or updated when the user agrees,
  // started and given its parameter and its tab.
  void ShowGame(const TRoomCategory& category);

  QTabWidget* Tabs() const { return tabs_; }
  QWidget* RoomTab() const { return room_tab_; }
  QListWidget* RoomList() const { return room_list_; }
  TKivFrameBar* CategoryBar() const { return category_bar_; }
  QMenu* RoomMenu() const { return room_menu_; }

 private:
  QWidget* BuildHeader();
  QWidget* BuildSearch();
  QWidget* BuildListPage();
  void BuildRoomMenu();
  // The room of the selected list entry; null when none is selected.
  const TRoomInfo* SelectedRoom() const;
  void EnterSelected();
  void Search();
  void CloseTab(int index);
  // The tab of that caption (made when missing), shown and made current.
  QWidget* NamedTab(const QString& caption);

  TManager& manager_;
  QLabel *name_label_ = nullptr, *state_label_ = nullptr, *money_label_ = nullptr, *photo_label_ = nullptr;
  QComboBox* search_kind_ = nullptr;
  QLineEdit* search_box_ = nullptr;
  QGroupBox* category_box_ = nullptr;
  TKivFrameBar* category_bar_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QWidget* list_page_ = nullptr;
  QWidget* room_tab_ = nullptr;
  QListWidget* room_list_ = nullptr;
  QMenu* room_menu_ = nullptr;
  QPushButton *first_page_ = nullptr, *previous_page_ = nullptr, *next_page_ = nullptr, *last_page_ = nullptr;
  QLabel *page_label_ = nullptr, *count_label_ = nullptr;
  QTimer category_timer_;
};

}  // namespace kiv::room_lobby
