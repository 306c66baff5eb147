// Chat_manager_local: the constants and helpers the chat manager's files share (its windows, its
// receiving and sending, its calls, its record view). Only the manager's own files include it.
#pragma once

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chat_manager.h"
#include "manager/global_manager.h"
#include "protocol/local/chat.h"
#include "protocol/local/friend.h"

namespace kiv::chat {

namespace {

namespace w = chat_wire;

constexpr std::uint8_t kBlockGroup = 3;
constexpr std::uint8_t kHintChat = 5;
constexpr qint64 kTextIntervalMs = 500;
constexpr qint64 kNudgeIntervalMs = 3000;
constexpr std::size_t kOfflineWarnBytes = 1000;
constexpr int kGaugeScale = 128;
constexpr std::int32_t kLevelSpan = 32768;
constexpr std::int32_t kSendLevel = 100;
constexpr std::uint8_t kFrameRate = 15;
constexpr std::uint32_t kOperationBase = 100000;
constexpr int kHintTitleChars = 255;
// The last day a send time may name (9999-12-31) in days since 1899-12-30.
constexpr double kLastDay = 2958465.0;

// Local messages: the ones this plug-in handles, the friends plug-in's it sends, and others.
using namespace chat_messages;
using friend_messages::kMsgChatListAdd;
using friend_messages::kMsgChatListRemove;
using friend_messages::kMsgShowProfile;
constexpr std::uint32_t kMsgHint = 0x70001;
constexpr std::uint32_t kMsgCatchScreen = 0x70009;   // to KivCatch, with the input
constexpr std::uint32_t kMsgOpenSettings = 0x70015;  // to the main program: settings, page 1
constexpr std::uint32_t kMsgShowEffect = 0x70021;    // to KivEffect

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
