// ChatRoom_Info: the room information window "新建聊天室": create a room, view a room's details, or
// change one's own room. Before a create or modify request goes out the fields are checked
// (CheckRoomRequest) and the window is locked until the answer or ten seconds have passed; a later
// answer is still applied by the manager.
//
// Threads: main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "declare/declare.h"

namespace kiv::room_lobby {

class TManager;

class TRoomInfoForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLockMs = 10000;
  enum class TMode { kCreate, kView, kModify };

  explicit TRoomInfoForm(TManager& manager);

  // A fresh form for creating a room.
  void NewRoom();
  void ViewRoomInfo(const TRoomInfo& room);
  void ModifyRoom(const TRoomInfo& room);
  // The category lists again, once the categories arrived.
  void ShowCategories();
  // The room shown (viewing or modifying); null while creating.
  const TRoomInfo* Room() const { return room_ ? &*room_ : nullptr; }
  TMode Mode() const { return mode_; }

  // A failed request: the text in the alert line, the window usable again.
  void Refused(const QString& alert);
  // The request succeeded: the window closes.
  void Saved();

  void LockForm();
  void UnLockForm();
  // The price of one rental day for the signed-in user.
  static std::uint64_t GetRoomPrice();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  void ShowType2(std::uint32_t parent, std::uint32_t selection);
  void FillFields(const TRoomInfo& room);
  void UpdatePrice();
  void SaveClicked();
  void SetReadOnly(bool read_only);

  TManager& manager_;
  TMode mode_ = TMode::kCreate;
  std::optional<TRoomInfo> room_;
  bool may_close_ = true;
  QTimer lock_timer_;
  QLineEdit *name_ = nullptr, *password_ = nullptr, *max_members_ = nullptr, *max_speakers_ = nullptr,
            *days_ = nullptr, *parking_ = nullptr;
  QComboBox *category_ = nullptr, *subcategory_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QCheckBox* open_ = nullptr;
  QLabel *password_label_ = nullptr, *days_label_ = nullptr, *price_ = nullptr, *discount_ = nullptr,
         *alert_ = nullptr;
  QPushButton *save_ = nullptr, *refresh_ = nullptr, *admin_ = nullptr;
};

}  // namespace kiv::room_lobby
