#include "lobby_windows.h"

#include "chatroom_manager.h"
#include "manager/global_manager.h"
#include "room_price.h"

namespace kiv::room_lobby {

TLobbyWindows::TLobbyWindows(TManager& manager)
    : manager_(manager), panel_(new TChatMainForm(manager, GlobalManager->PluginPanel)) {}

TLobbyWindows::~TLobbyWindows() {
  // Each window goes even when an earlier one failed to.
  for (QWidget* window :
       std::initializer_list<QWidget*>{lobby_.data(), room_form_.data(), admin_form_.data(), panel_.data()}) {
    try {
      delete window;
    } catch (...) {
    }
  }
}

void TLobbyWindows::Bring(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void TLobbyWindows::ShowPanel() {
  if (panel_) panel_->BringToFront();
}

void TLobbyWindows::DrawRooms() {
  if (panel_) panel_->Draw();
}

bool TLobbyWindows::LobbyOpen() const { return !lobby_.isNull(); }

void TLobbyWindows::OpenLobby() {
  const bool made = !lobby_;
  if (made) lobby_ = new TRoomListForm(manager_);
  Bring(lobby_);
  lobby_->ShowMyInfo();
  if (!made) return;
  lobby_->ShowCategories();
  // A new lobby window asks for the categories.
  manager_.SendGetRoomType();
}

void TLobbyWindows::SetLobbyCaption(const QString& caption, bool room_tab) {
  if (lobby_) lobby_->SetCaption(caption, room_tab);
}

void TLobbyWindows::ShowCategories() {
  if (lobby_) lobby_->ShowCategories();
  if (room_form_ && room_form_->Mode() == TRoomInfoForm::TMode::kCreate) room_form_->ShowCategories();
}

void TLobbyWindows::ShowSearch() {
  if (lobby_) lobby_->ShowSearch();
}

void TLobbyWindows::ShowMyInfo() {
  if (lobby_) lobby_->ShowMyInfo();
}

void TLobbyWindows::ShowWebCategory(const TRoomCategory& category) {
  if (lobby_) lobby_->ShowURL(category);
}

void TLobbyWindows::ShowGameCategory(const TRoomCategory& category) {
  if (lobby_) lobby_->ShowGame(category);
}

TRoomInfoForm& TLobbyWindows::RoomFormMade() {
  if (!room_form_) room_form_ = new TRoomInfoForm(manager_);
  return *room_form_;
}

void TLobbyWindows::OpenNewRoom() {
  // A new room starts in a fresh window; an older one closes unless a request of it is pending.
  if (room_form_ && !room_form_->close()) {
    Bring(room_form_);
    return;
  }
  room_form_ = new TRoomInfoForm(manager_);
  room_form_->NewRoom();
  Bring(room_form_);
  // Rooms are created in one category; without it the lists are asked for.
  if (!manager_.GetRoomType(kCreateCategory)) manager_.SendGetRoomType();
}

void TLobbyWindows::ShowRoomDetails(const TRoomInfo& room, bool editable) {
  TRoomInfoForm& form = RoomFormMade();
  if (editable)
    form.ModifyRoom(room);
  else
    form.ViewRoomInfo(room);
  Bring(&form);
}

const TRoomInfo* TLobbyWindows::ShownRoom() const { return room_form_ ? room_form_->Room() : nullptr; }

void TLobbyWindows::RoomRefused(const QString& alert) {
  if (room_form_) room_form_->Refused(alert);
}

void TLobbyWindows::RoomSaved() {
  if (room_form_) room_form_->Saved();
}

bool TLobbyWindows::AdminOpen() const { return !admin_form_.isNull(); }

void TLobbyWindows::OpenAdmin() {
  if (!admin_form_) admin_form_ = new TAdminForm(manager_);
  admin_form_->ShowAdmin();
  Bring(admin_form_);
}

void TLobbyWindows::ShowAdmin() {
  if (!admin_form_) return;
  admin_form_->ShowAdmin();
  Bring(admin_form_);
}

std::unique_ptr<TLobbyView> MakeLobbyWindows(TManager& manager) {
  return std::make_unique<TLobbyWindows>(manager);
}

}  // namespace kiv::room_lobby
