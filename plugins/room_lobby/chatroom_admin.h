// ChatRoom_Admin: the administration window "管理员设置" of one room: the room's settings (background
// picture and how it shows, icon, welcome text, public chat, the deputy owner, whether administrators
// may lift black-list entries), its administrators and its black list. The lists and settings come
// from the manager, which asked the lobby server for them; "应用" is for the owner and only once the
// settings arrived, so the room's settings are never overwritten with empty fields.
//
// Threads: main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace kiv::room_lobby {

class TManager;

class TAdminForm : public QWidget {
  Q_OBJECT

 public:
  explicit TAdminForm(TManager& manager);

  // Fills the lists and, once received, the settings from the manager.
  void ShowAdmin();

 private:
  void Build();
  bool IsOwner() const;
  // The user code typed into the list's box; nothing (and the user told) when it is not a number.
  std::optional<std::uint32_t> TypedCode(const QComboBox* list) const;
  void AddManager();
  void RemoveManager();
  void AddBlack();
  void RemoveBlack();
  void Apply();

  TManager& manager_;
  QLineEdit *background_ = nullptr, *icon_ = nullptr, *deputy_ = nullptr;
  QPlainTextEdit* welcome_ = nullptr;
  QComboBox *background_mode_ = nullptr, *managers_ = nullptr, *black_list_ = nullptr;
  QCheckBox *block_public_chat_ = nullptr, *managers_unblock_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace kiv::room_lobby
