#include "chat_manager.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QMessageBox>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "base/gbk.h"
#include "chat_form.h"
#include "chat_manager_local.h"
#include "chat_record.h"
#include "chat_record_form.h"
#include "document/chat_document.h"
#include "emote/emote.h"
#include "file_window.h"
#include "kiv_audio.h"
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "udp_interface.h"
#include "video_interface.h"

namespace kiv::chat {

// ---- calls ------------------------------------------------------------------------------------------

void TManager::RequestVoice(TChatForm& form) {
  const TFriend* person = GlobalManager->GetFriendInfo(form.FriendCode());
  if (!person) return;
  if (form.audio_running || CheckAudioInDeviceWorking()) return ShowError(form, 2);
  if (form.voice_pending) return ShowError(form, 9);
  TOperateInfo info = NewOperation(form, kOperateVoice, w::kStepRequest, w::kRoleSent);
  if (!SendOperateMessage(info, *person)) return ShowError(form, 7);
  form.voice_pending = true;
  form.operations.push_back(info);
  form.AddHotLinks(QStringLiteral("你已经向%1发出音频邀请，是否继续等待？").arg(Nick(*person)),
                   info.operate_id, w::kRoleSent, false);
  form.SetHint(QStringLiteral("正在等待对方同意音频连接..."));
  if (person->state != kStateOnline) ShowError(form, 11);
}

void TManager::RequestVideo(TChatForm& form) {
  const TFriend* person = GlobalManager->GetFriendInfo(form.FriendCode());
  if (!person) return;
  if (form.video_active) return ShowError(form, 3);
  if (form.video_pending) return ShowError(form, 10);
  TOperateInfo info = NewOperation(form, kOperateVideo, w::kStepRequest, w::kRoleSent);
  if (!SendOperateMessage(info, *person)) return ShowError(form, 7);
  form.video_pending = true;
  form.operations.push_back(info);
  form.AddHotLinks(QStringLiteral("你已经向%1发出视频邀请，是否继续等待？").arg(Nick(*person)),
                   info.operate_id, w::kRoleSent, false);
  form.SetHint(QStringLiteral("正在等待对方同意视频连接..."));
  if (person->state != kStateOnline) ShowError(form, 11);
}

void TManager::StartAudio(TChatForm& form) {
  form.audio_running = true;
  form.audio_out = StartAudioOut(GlobalManager->SystemInfo.AudioOutput, &form);
  const bool input = StartAudioIn(AudioQuality(), GlobalManager->SystemInfo.AudioInput, &form,
                                  &TManager::OnAudioData, &form);
  if (input && form.audio_out != -1) {
    form.SetHint(QStringLiteral("音频连接已经建立。"));
    form.ShowAudioControls(AudioQuality(), GetAudioOutVolume());
    return;
  }
  // The call stays idle on this side.
  if (input) StopAudioIn();
  if (form.audio_out != -1) StopAudioOut(form.audio_out);
  form.audio_out = -1;
  form.audio_running = false;
  form.voice_pending = false;
  ShowError(form, 6);
}

void TManager::OnAudioData(void* object, const void* data, std::uint32_t size, std::int32_t level) {
  if (!Manager || !data) return;
  auto* form = static_cast<TChatForm*>(object);
  const auto& forms = Manager->forms_;
  if (std::none_of(forms.begin(), forms.end(), [form](const auto& f) { return f.data() == form; })) return;
  if (!form->audio_running) return;
  form->InputGauge()->setValue(std::clamp<std::int32_t>(level * kGaugeScale / kLevelSpan, 0, kGaugeScale));
  if (level < kSendLevel) return;
  if (const TFriend* person = GlobalManager->GetFriendInfo(form->FriendCode()))
    Manager->SendAudioData(AudioQuality(), *person, std::span(static_cast<const std::uint8_t*>(data), size));
}

void TManager::DealAudioData(std::uint16_t remote, std::span<const std::uint8_t> body) {
  auto m = w::ReadAudioMessage(body);
  if (!m) return;
  TFriend* person = TrustedFriend(remote, m->target, m->sender);
  if (!person) return;
  TChatForm* form = GetChatForm(person->UserCode());
  if (!form || !form->audio_running || form->audio_out == -1) return;
  const std::int32_t level =
      PlayAudioData(form->audio_out, m->quality, m->data.data(), static_cast<std::uint32_t>(m->data.size()));
  form->OutputGauge()->setValue(std::clamp<std::int32_t>(level * kGaugeScale / kLevelSpan, 0, kGaugeScale));
}

void TManager::StopAudio(TChatForm& form, bool send) {
  if (!form.audio_running) return;
  form.audio_running = false;
  form.voice_pending = false;
  StopAudioIn();
  StopAudioOut(form.audio_out);
  form.audio_out = -1;
  form.AddLine(QStringLiteral("音频聊天已经结束。"));
  form.HideAudioControls();
  if (!send) return;
  if (const TFriend* person = GlobalManager->GetFriendInfo(form.FriendCode())) {
    TOperateInfo info = NewOperation(form, kOperateVoice, w::kStepEnd, w::kRoleSent);
    SendOperateMessage(info, *person);
  }
}

void TManager::ChangeAudioQuality(TChatForm& form, std::uint8_t quality) {
  if (!form.audio_running || (quality != kAudioQualityNormal && quality != kAudioQualityHigh)) return;
  StopAudioIn();
  GlobalManager->SystemInfo.AudioQuality = quality;
  GlobalManager->SaveSystemInfo();
  if (!StartAudioIn(quality, GlobalManager->SystemInfo.AudioInput, &form, &TManager::OnAudioData, &form))
    ShowError(form, 6);
}

void TManager::StartVideo(TChatForm& form) {
  form.video_receiving = true;
  form.MyPicture()->clear();
  StartPlayVideoData(form.FriendPicture());
  const TSetupInfo& setup = GlobalManager->SetupInfo;
  if (::StartVideo(&form, GlobalManager->SystemInfo.VideoDevice, setup.VideoWidth, setup.VideoHeight,
                   &TManager::OnVideoData, kFrameRate)) {
    form.SetHint(QStringLiteral("视频设备已经启动。"));
    form.video_active = true;
    return;
  }
  RefreshForm(form);
  ShowError(form, 5);
}

void TManager::OnVideoData(void* bits, std::uint32_t size, QImage* bitmap) {
  std::unique_ptr<QImage> picture(bitmap);
  if (!Manager || !bits) return;
  TChatForm* form = nullptr;
  for (const auto& f : Manager->forms_)
    if (f && f->video_active) {
      form = f.data();
      break;
    }
  if (!form) return;
  if (picture) {
    PluginManager->DealMessage("KivEffect", 0x70022, picture.get(), sizeof(QImage*));
    form->MyPicture()->setPixmap(QPixmap::fromImage(*picture));
  }
  if (!form->send_next_frame) return;
  std::int32_t width = 0, height = 0;
  GetVideoFormat(&width, &height);
  const void* data = bits;
  std::uint32_t length = size;
  bool key_frame = false;
  if (width <= 0 || height <= 0 || !CompressData(&data, &length, &key_frame)) return;
  form->send_next_frame = false;
  if (const TFriend* person = GlobalManager->GetFriendInfo(form->FriendCode()))
    Manager->SendVideoData(*person, std::span(static_cast<const std::uint8_t*>(data), length), key_frame,
                           static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
}

void TManager::DealVideoData(std::uint16_t remote, std::span<const std::uint8_t> body) {
  auto m = w::ReadVideoMessage(body);
  if (!m) return;
  TFriend* person = TrustedFriend(remote, m->target, m->sender);
  if (!person) return;
  TChatForm* form = GetChatForm(person->UserCode());
  if (!form || !form->video_receiving) return;
  if (!form->video_picture_marked) {
    form->FriendPicture()->clear();
    form->video_picture_marked = true;
    form->FriendPicture()->setScaledContents(false);
    form->video_active = true;
  }
  PlayVideoData(m->frame.data(), static_cast<std::int32_t>(m->frame.size()), form->FriendPicture(), m->width,
                m->height);
}

void TManager::StopVideo(TChatForm& form, bool send) {
  if (!form.video_active && !form.video_receiving) return;
  form.SetHint(QStringLiteral("视频连接已经结束。"));
  form.AddLine(QStringLiteral("视频聊天已经结束。"));
  form.video_pending = false;
  if (form.video_active) {
    form.video_active = false;
    ::StopVideo();
  }
  if (send)
    if (const TFriend* person = GlobalManager->GetFriendInfo(form.FriendCode())) {
      TOperateInfo info = NewOperation(form, kOperateVideo, w::kStepEnd, w::kRoleSent);
      SendOperateMessage(info, *person);
    }
  StopPlayVideoData(form.FriendPicture());
  form.video_receiving = false;
  form.video_picture_marked = false;
  RefreshForm(form);
}

}  // namespace kiv::chat
