// TLobbyView: what the room lobby's manager asks of its windows. The manager keeps the data (the
// room groups, the categories, the lobby's search, the administration lists) and tells the windows
// when to show it; the windows read it back from the manager and call the manager's operations.
// The windows live in their own library, so the manager is built without them.
//
// Threads: main thread only.
#pragma once

#include <QString>
#include <cstdint>

#include "declare/declare.h"
#include "room_categories.h"

namespace kiv::room_lobby {

class TLobbyView {
 public:
  virtual ~TLobbyView() = default;

  // The room panel in the main window's plug-in area (always there).
  virtual void ShowPanel() = 0;
  // Redraws the panel from the manager's room groups.
  virtual void DrawRooms() = 0;

  // The lobby window "聊天室大厅": whether it exists; creates it when missing (a new one asks for
  // the categories), shows it and brings it to the front.
  virtual bool LobbyOpen() const = 0;
  virtual void OpenLobby() = 0;
  // The lobby window's caption and whether its room tab shows; nothing without a lobby window.
  virtual void SetLobbyCaption(const QString& caption, bool room_tab) = 0;
  // Shows the manager's categories and their people count.
  virtual void ShowCategories() = 0;
  // Shows the manager's search: its rooms and page information.
  virtual void ShowSearch() = 0;
  // Refreshes the user header (name, state, picture, balance).
  virtual void ShowMyInfo() = 0;
  // A category of web pages or of a game was chosen.
  virtual void ShowWebCategory(const TRoomCategory& category) = 0;
  virtual void ShowGameCategory(const TRoomCategory& category) = 0;

  // The room information window: a fresh one for creating a room (an older one closes), or one
  // that shows a room's details, for viewing or for editing.
  virtual void OpenNewRoom() = 0;
  virtual void ShowRoomDetails(const TRoomInfo& room, bool editable) = 0;
  // The room the window shows; null while it shows none (creating) or is closed.
  virtual const TRoomInfo* ShownRoom() const = 0;
  // The pending create or modify request failed (the text goes to its alert line) or succeeded
  // (the window closes).
  virtual void RoomRefused(const QString& alert) = 0;
  virtual void RoomSaved() = 0;

  // The administration window: whether it exists; creates it for the manager's administered room
  // and shows it; shows the manager's lists and settings again.
  virtual bool AdminOpen() const = 0;
  virtual void OpenAdmin() = 0;
  virtual void ShowAdmin() = 0;
};

}  // namespace kiv::room_lobby
