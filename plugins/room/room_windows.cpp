#include "room_windows.h"

#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>

#include "manager/global_manager.h"
#include "room_manager.h"

namespace kiv::room {

TRoomWindows::~TRoomWindows() { delete form_.data(); }

void TRoomWindows::Build() {
  if (form_) return;
  QWidget* tab = GlobalManager->RoomTabPage.data();
  form_ = new TRoomForm(manager_, tab);
  if (tab) {
    if (tab->layout()) tab->layout()->addWidget(form_);
  } else {
    form_->setWindowFlag(Qt::Window);
    form_->setAttribute(Qt::WA_DeleteOnClose);
    form_->resize(800, 560);
  }
  RoomChanged();
  GlobalManager->UpdateFormSkin(form_);
}

void TRoomWindows::ShowWindows() {
  if (!form_) return;
  form_->show();
  if (form_->isWindow()) {
    form_->raise();
    form_->activateWindow();
  }
}

void TRoomWindows::MemberAdded(const TMember& member) {
  if (form_) form_->ShowMember(member);
}

void TRoomWindows::MemberChanged(const TMember& member) {
  if (form_) form_->ShowMember(member);
}

void TRoomWindows::MemberRemoved(std::uint32_t code) {
  if (form_) form_->RemoveMember(code);
}

void TRoomWindows::QueueChanged() {
  if (form_) form_->ShowQueue();
}

void TRoomWindows::OwnStateChanged() {
  if (form_) form_->ShowOwnState();
}

void TRoomWindows::RoomChanged() {
  if (!form_) return;
  form_->ShowRoom();
  const std::optional<TRoomInfo>& room = manager_.Room();
  if (form_->isWindow() && room)
    form_->setWindowTitle(QStringLiteral("聊天室") + QString::fromStdString(room->RoomName.Text()) +
                          QStringLiteral("[%1]").arg(room->RoomID));
}

void TRoomWindows::ShowNotice(const TNotice& notice) {
  if (form_) form_->ShowNotice(notice);
}

std::optional<std::string> TRoomWindows::AskPassword() {
  QInputDialog dialog;
  dialog.setObjectName(QStringLiteral("RoomPasswordDialog"));
  dialog.setWindowTitle(QStringLiteral("密码"));
  dialog.setLabelText(QStringLiteral("请输入进入聊天室密码"));
  dialog.setTextEchoMode(QLineEdit::Password);
  GlobalManager->UpdateFormSkin(&dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::unique_ptr<TRoomView> MakeRoomWindows(TManager& manager) {
  return std::make_unique<TRoomWindows>(manager);
}

}  // namespace kiv::room
