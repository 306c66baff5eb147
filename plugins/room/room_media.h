// ChatRoomI_Media: the room's sound and pictures as the member model drives them: a sound output per
// member who holds a microphone, and whether the user's own microphone and camera are open (the
// server gave the user a microphone, the user switched the video on).
//
// A speaker's output is opened through the audio engine when the member takes a microphone and
// closed when it gives it up or leaves; a member keeps kNoAudioOutput while it has none, or when the
// engine could not open one (no sound server). Capturing and sending the user's own sound and
// pictures, and playing what arrives, build on OpenOwnMicrophone and OpenOwnVideo.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

namespace kiv::room {

class TMember;

class TRoomMedia {
 public:
  TRoomMedia() = default;
  // Closes what is open.
  ~TRoomMedia();
  TRoomMedia(const TRoomMedia&) = delete;
  TRoomMedia& operator=(const TRoomMedia&) = delete;

  // Opens a sound output for a member who took a microphone (the device of the user's settings).
  void StartSpeaker(TMember& member);
  // Closes the member's sound output, when it has one.
  void StopSpeaker(TMember& member);

  void OpenOwnMicrophone() { microphone_open_ = true; }
  // Closes the user's video first, as giving up the microphone does.
  void CloseOwnMicrophone();
  void OpenOwnVideo() { video_open_ = true; }
  void CloseOwnVideo() { video_open_ = false; }
  bool OwnMicrophoneOpen() const { return microphone_open_; }
  bool OwnVideoOpen() const { return video_open_; }

 private:
  bool microphone_open_ = false;
  bool video_open_ = false;
};

}  // namespace kiv::room
