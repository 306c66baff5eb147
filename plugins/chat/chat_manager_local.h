// Chat_manager_local: the constants and helpers the chat manager's files share (its windows, its
// receiving and sending, its calls, its record view). Only the manager's own files include it.
#pragma once

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chat_manager.h"
#include "manager/global_manager.h"

namespace kiv::chat {

namespace {

namespace w = wire;

constexpr std::uint8_t kBlockGroup = 3;
constexpr std::uint8_t kHintChat = 5;
constexpr qint64 kTextIntervalMs = 500;
constexpr qint64 kNudgeIntervalMs = 3000;
constexpr std::size_t kRelaySwitch = 92 - 4;  // byte 92 of the parameters message, without its code
constexpr std::size_t kOfflineWarnBytes = 1000;
constexpr int kGaugeScale = 128;
constexpr std::int32_t kLevelSpan = 32768;
constexpr std::int32_t kSendLevel = 100;
constexpr std::uint8_t kFrameRate = 15;
constexpr std::uint32_t kOperationBase = 100000;
constexpr int kHintTitleChars = 255;
// The last day a send time may name (9999-12-31) in days since 1899-12-30.
constexpr double kLastDay = 2958465.0;

// Local messages.
constexpr std::uint32_t kMsgHint = 0x70001;
constexpr std::uint32_t kMsgShowProfile = 0x70004;
constexpr std::uint32_t kMsgOpenChat = 0x70005;
constexpr std::uint32_t kMsgRefreshChat = 0x70006;
constexpr std::uint32_t kMsgViewRecords = 0x70007;
constexpr std::uint32_t kMsgViewAllRecords = 0x70008;
constexpr std::uint32_t kMsgStartVoice = 0x70010;
constexpr std::uint32_t kMsgStartFile = 0x70011;
constexpr std::uint32_t kMsgStartVideo = 0x70012;
constexpr std::uint32_t kMsgBeforeRefresh = 0x70013;
constexpr std::uint32_t kMsgOwnPhotoChanged = 0x70019;
constexpr std::uint32_t kMsgCatchScreen = 0x70009;   // to KivCatch, with the input
constexpr std::uint32_t kMsgOpenSettings = 0x70015;  // to the main program: settings, page 1
constexpr std::uint32_t kMsgShowEffect = 0x70021;    // to KivEffect
constexpr std::uint32_t kMsgChatWaiting = 0x70042;
constexpr std::uint32_t kMsgChatRead = 0x70043;

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

inline QString Nick(const TUser& user) { return Q(user.nickname.str()); }

inline void OnHintFormClick(std::uint32_t code) {
  if (Manager) Manager->StartChat(true, code);
}

inline bool RefuseDirect() {
  // Test seam: the direct connection refuses every send, so the other routes are taken.
  static const bool refuse = std::getenv("KIV_CHAT_REFUSE_DIRECT") != nullptr;
  return refuse;
}

inline std::uint8_t AudioQuality() {
  const std::uint8_t q = GlobalManager->SystemInfo.AudioQuality;
  return q == 2 ? 2 : 1;
}

}  // namespace

}  // namespace kiv::chat
