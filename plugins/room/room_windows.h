// The room's windows behind TRoomView: the room window (TRoomForm), placed in the lobby window's room
// tab when the lobby registered one with the global manager (RoomTabPage), else a window of its own;
// and the password question.
//
// Threads: main thread only.
#pragma once

#include <QPointer>
#include <memory>

#include "room_form.h"
#include "room_view.h"

namespace kiv::room {

class TManager;

class TRoomWindows : public TRoomView {
 public:
  explicit TRoomWindows(TManager& manager) : manager_(manager) {}
  // Closes the room window.
  ~TRoomWindows() override;
  TRoomWindows(const TRoomWindows&) = delete;
  TRoomWindows& operator=(const TRoomWindows&) = delete;

  void Build() override;
  bool Built() const override { return !form_.isNull(); }
  void ShowWindows() override;
  void MemberAdded(const TMember& member) override;
  void MemberChanged(const TMember& member) override;
  void MemberRemoved(std::uint32_t code) override;
  void QueueChanged() override;
  void OwnStateChanged() override;
  void RoomChanged() override;
  void ShowNotice(const TNotice& notice) override;
  std::optional<std::string> AskPassword() override;

  TRoomForm* Form() const { return form_.data(); }

 private:
  TManager& manager_;
  QPointer<TRoomForm> form_;
};

// The view factory of the plug-in.
std::unique_ptr<TRoomView> MakeRoomWindows(TManager& manager);

}  // namespace kiv::room
