// ChatRoomI_Member: one member of the room and the room's member list.
//
// `TMember` is a user (code, nickname, face, camera flag, user type) with what the room keeps about
// it: its own address as the room server saw it, its role, its microphone, video, queue and ban
// flags, what the user chose to ignore of it, its speaker display, its sound output and the
// connection made to it directly. The list owns its members and keeps them in arrival order.
//
// Threads: main thread only (the member connection tasks hand their results to it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/wire.h"
#include "user/user.h"

namespace kiv::room {

// The audio output of a member who has none (the audio engine's own "no output").
inline constexpr std::int32_t kNoAudioOutput = -1;

class TMember : public TUser {
 public:
  std::int32_t direct = 0;  // transport handle of a direct connection to the member; 0 none
  WireAddress address;      // the member's own address and port, as the room server saw them
  std::uint8_t role = 0;    // 0 member, 1 administrator, 2 owner, 3 deputy owner, 4 temporary administrator
  bool speaking = false;    // holds a microphone
  bool video_on = false;
  bool in_queue = false;  // waits for a microphone
  bool text_banned = false;
  bool audio_banned = false;
  bool video_banned = false;
  bool text_ignored = false;  // the user's own choices about this member
  bool audio_ignored = false;
  bool video_ignored = false;
  std::uint8_t display = 0;  // the speaker display (1-based) showing the member; 0 none
  std::int32_t audio_output = kNoAudioOutput;
  std::uint8_t phrase = 0;  // its entrance phrase (index into EenterArr)

  // Clears the microphone, video, queue, ban and ignore flags and the display.
  void ClearState();
  bool HasRole() const { return role != 0; }
};

class TMemberList {
 public:
  // The most members one room holds (a room's size is a 16-bit number): a room server that names more
  // is not believed.
  static constexpr std::size_t kMaxMembers = 65535;

  TMember* Find(std::uint32_t code) const;
  // The member whose direct connection is `remote`; null for 0 or none.
  TMember* FindByDirect(std::int32_t remote) const;
  // Appends the member; null (and the member dropped) when the list is full or holds its code.
  TMember* Add(std::unique_ptr<TMember> member);
  // Takes the member out of the list; null when it is not there.
  std::unique_ptr<TMember> Take(std::uint32_t code);
  void Clear() { members_.clear(); }

  const std::vector<std::unique_ptr<TMember>>& Members() const { return members_; }
  std::size_t size() const { return members_.size(); }
  // Members with a room role (`getManagerCount`).
  int ManagerCount() const;

 private:
  std::vector<std::unique_ptr<TMember>> members_;
};

}  // namespace kiv::room
