// Friend_manager_local: the constants and helpers the manager's files share (its sending, its
// receiving). Only the manager's own files include it.
#pragma once

#include <QString>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/wire.h"
#include "declare/friend_wire.h"

namespace kiv::friends {

namespace fw = friend_wire;

namespace {

constexpr const char* kMyFriends = "我的好友";
constexpr const char* kBlockList = "我的黑名单";
constexpr std::size_t kMaxGroups = 12;  // groups 1 and 3 included
constexpr int kDrawDelayMs = 500;
constexpr int kInvitationDelayMs = 100;
constexpr std::uint32_t kConnectTimeoutMs = 5000;

// Local messages.
constexpr std::uint32_t kMsgHint = 0x70001;
constexpr std::uint32_t kMsgOpenSearch = 0x70002;
constexpr std::uint32_t kMsgSendState = 0x70003;
constexpr std::uint32_t kMsgShowProfile = 0x70004;
constexpr std::uint32_t kMsgOpenChat = 0x70005;
constexpr std::uint32_t kMsgFriendChanged = 0x70006;
constexpr std::uint32_t kMsgChatRecord = 0x70007;
constexpr std::uint32_t kMsgAudio = 0x70010;
constexpr std::uint32_t kMsgFile = 0x70011;
constexpr std::uint32_t kMsgVideo = 0x70012;
constexpr std::uint32_t kMsgBeforeRefresh = 0x70013;
constexpr std::uint32_t kMsgSendStateAgain = 0x70019;
constexpr std::uint32_t kMsgInvite = 0x70040;
constexpr std::uint32_t kMsgChatListAdd = 0x70042;
constexpr std::uint32_t kMsgChatListRemove = 0x70043;

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

inline std::string Who(const std::string& nickname, std::uint32_t code) {
  return nickname + "[" + std::to_string(code) + "]";
}

inline WireAddress Address(const ShortString<15>& ip, std::uint16_t port) { return {ip.str(), port}; }

inline bool Usable(const WireAddress& a) { return !a.ip.empty() && a.port != 0; }

inline std::optional<Bytes> ReadPhoto(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0 || size > fw::photo::kMaxBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

}  // namespace

}  // namespace kiv::friends
