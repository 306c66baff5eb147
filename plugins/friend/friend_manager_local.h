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
#include "protocol/friends.h"
#include "protocol/local/chat.h"
#include "protocol/local/friend.h"
#include "protocol/local/room_lobby.h"

namespace kiv::friends {

namespace fw = friend_wire;

namespace {

constexpr const char* kMyFriends = "我的好友";
constexpr const char* kBlockList = "我的黑名单";
constexpr std::size_t kMaxGroups = 12;  // groups 1 and 3 included
constexpr int kDrawDelayMs = 500;
constexpr int kInvitationDelayMs = 100;
constexpr std::uint32_t kConnectTimeoutMs = 5000;

// Local messages: the ones this plug-in handles, and the chat plug-in's that it sends.
using namespace friend_messages;
using namespace chat_messages;
constexpr std::uint32_t kMsgHint = 0x70001;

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
