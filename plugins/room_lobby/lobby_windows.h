// The room lobby's windows behind TLobbyView: the room panel (always there, in the main window's
// plug-in area), and the lobby, room information and administration windows, each made on first use,
// at most one of each, freed when closed.
//
// Threads: main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "chatroom_admin.h"
#include "chatroom_info.h"
#include "chatroom_list.h"
#include "chatroom_main.h"
#include "lobby_view.h"

namespace kiv::room_lobby {

class TManager;

class TLobbyWindows : public TLobbyView {
 public:
  explicit TLobbyWindows(TManager& manager);
  // Closes every window: the lobby window stops the room plug-in and the games in its tabs.
  ~TLobbyWindows() override;
  TLobbyWindows(const TLobbyWindows&) = delete;
  TLobbyWindows& operator=(const TLobbyWindows&) = delete;

  void ShowPanel() override;
  void DrawRooms() override;
  bool LobbyOpen() const override;
  void OpenLobby() override;
  void SetLobbyCaption(const QString& caption, bool room_tab) override;
  void ShowCategories() override;
  void ShowSearch() override;
  void ShowMyInfo() override;
  void ShowWebCategory(const TRoomCategory& category) override;
  void ShowGameCategory(const TRoomCategory& category) override;
  void OpenNewRoom() override;
  void ShowRoomDetails(const TRoomInfo& room, bool editable) override;
  const TRoomInfo* ShownRoom() const override;
  void RoomRefused(const QString& alert) override;
  void RoomSaved() override;
  bool AdminOpen() const override;
  void OpenAdmin() override;
  void ShowAdmin() override;

  TChatMainForm* Panel() const { return panel_.data(); }
  TRoomListForm* Lobby() const { return lobby_.data(); }
  TRoomInfoForm* RoomForm() const { return room_form_.data(); }
  TAdminForm* AdminForm() const { return admin_form_.data(); }

 private:
  TRoomInfoForm& RoomFormMade();
  static void Bring(QWidget* window);

  TManager& manager_;
  QPointer<TChatMainForm> panel_;
  QPointer<TRoomListForm> lobby_;
  QPointer<TRoomInfoForm> room_form_;
  QPointer<TAdminForm> admin_form_;
};

// The view factory of the plug-in.
std::unique_ptr<TLobbyView> MakeLobbyWindows(TManager& manager);

}  // namespace kiv::room_lobby
