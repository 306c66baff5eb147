#include "room_media.h"

#include "kiv_audio.h"
#include "manager/global_manager.h"
#include "room_member.h"

namespace kiv::room {

TRoomMedia::~TRoomMedia() { CloseOwnMicrophone(); }

void TRoomMedia::StartSpeaker(TMember& member) {
  if (member.audio_output != kNoAudioOutput) return;
  const std::int32_t output =
      StartAudioOut(static_cast<std::int32_t>(GlobalManager->SystemInfo.AudioOutput), nullptr);
  member.audio_output = output > 0 ? output : kNoAudioOutput;
}

void TRoomMedia::StopSpeaker(TMember& member) {
  if (member.audio_output == kNoAudioOutput) return;
  StopAudioOut(member.audio_output);
  member.audio_output = kNoAudioOutput;
}

void TRoomMedia::CloseOwnMicrophone() {
  CloseOwnVideo();
  microphone_open_ = false;
}

}  // namespace kiv::room
