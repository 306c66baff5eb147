// TRoomView: what the room manager asks of its windows. The manager keeps the room, the members and
// their states; the windows show them, read them back from the manager and call its operations. The
// windows live in their own library, so the manager is built and tested without them.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "room_notice.h"

namespace kiv::room {

class TMember;

class TRoomView {
 public:
  virtual ~TRoomView() = default;

  // The room windows, built once when the room server admits the user (`ShowAllFrom`), in the lobby
  // window's room tab when there is one; whether they exist.
  virtual void Build() = 0;
  virtual bool Built() const = 0;
  // Makes the room windows visible.
  virtual void ShowWindows() = 0;

  // A member was listed, changed (role, microphone, video, queue, bans) or left; hidden members are
  // never passed.
  virtual void MemberAdded(const TMember& member) = 0;
  virtual void MemberChanged(const TMember& member) = 0;
  virtual void MemberRemoved(std::uint32_t code) = 0;
  // The microphone queue's order changed.
  virtual void QueueChanged() = 0;
  // The user's own microphone or queue place changed (the speak button).
  virtual void OwnStateChanged() = 0;
  // The room record changed (name, description, open flag, warning level).
  virtual void RoomChanged() = 0;
  virtual void ShowNotice(const TNotice& notice) = 0;

  // Asks for the room's password ("密码", "请输入进入聊天室密码"); nothing when cancelled.
  virtual std::optional<std::string> AskPassword() = 0;
};

}  // namespace kiv::room
