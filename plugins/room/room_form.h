// ChatRoomI_Chat: the room window. The room's name and description, the member list (code,
// nickname, role and the microphone, video and queue marks, in the member lists' order, hidden
// members never), the member and queue counts, the public and private panes with the room's
// notices, the speak button and "退出聊天室". A right click on a member opens the member menu with the
// commands the user may give that member (bans, the microphone, a kick by user code, the temporary
// administrator).
//
// Text from the network is shown as plain text.
//
// Threads: main thread only.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>

#include "room_notice.h"

namespace kiv::room {

class TManager;
class TMember;

class TRoomForm : public QWidget {
  Q_OBJECT

 public:
  // Member list columns.
  enum TColumn : int { kCodeColumn, kNicknameColumn, kRoleColumn, kStateColumn };

  TRoomForm(TManager& manager, QWidget* parent);

  // A member's row, made or refreshed and put in its place.
  void ShowMember(const TMember& member);
  void RemoveMember(std::uint32_t code);
  void ShowQueue();
  void ShowOwnState();
  void ShowRoom();
  void ShowNotice(const TNotice& notice);
  // Fills the member menu for that member; null when the user may give it no command (it is the user,
  // or the user may not act on it).
  QMenu* PrepareMenu(std::uint32_t code);

  QTreeWidget* MemberList() const { return member_list_; }
  QTreeWidgetItem* Row(std::uint32_t code) const;
  QPlainTextEdit* Pane(TPane pane) const { return pane == TPane::kPublic ? public_pane_ : private_pane_; }
  QPushButton* SpeakButton() const { return speak_button_; }
  QMenu* Menu() const { return menu_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  void ShowCounts();
  // The row's place among the others in the member lists' order.
  int PlaceOf(const TMember& member, const QTreeWidgetItem* row) const;

  TManager& manager_;
  QLabel* title_;
  QLabel* explain_;
  QLabel* member_count_;
  QLabel* queue_count_;
  QTreeWidget* member_list_;
  QPlainTextEdit* public_pane_;
  QPlainTextEdit* private_pane_;
  QPushButton* speak_button_;
  QPushButton* leave_button_;
  QMenu* menu_;
  QAction *text_ban_ = nullptr, *audio_ban_ = nullptr, *video_ban_ = nullptr, *speak_ = nullptr,
          *kick_ = nullptr, *temporary_ = nullptr;
  std::uint32_t menu_member_ = 0;
};

}  // namespace kiv::room
