// The chat messages between friends and between a client and its home server: codes, field
// offsets, sizes, channels and thresholds, and the typed readers and builders. Offsets count from
// the start of the message, code included.
//
// Bodies are packed and little-endian. Readers take nothing on trust: a body is accepted only when
// its fixed header is there and the size field it carries fits the bytes that arrived, and pictures
// are bounded before anything is made for them. No I/O, no Qt; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/wire.h"

namespace kiv::chat_wire {

inline constexpr std::uint32_t kChatMessage = 0x10001;
inline constexpr std::uint32_t kOperate = 0x10002;
inline constexpr std::uint32_t kFileData = 0x10008;
inline constexpr std::uint32_t kAudioData = 0x10009;
inline constexpr std::uint32_t kVideoData = 0x10010;

// Transport channels and flow-control thresholds of the chat messages.
inline constexpr std::uint8_t kOperateChannel = 0;
inline constexpr std::uint8_t kFirstFileChannel = 11;  // file data: 11..20, one per running send
inline constexpr std::uint8_t kLastFileChannel = 20;
inline constexpr std::uint8_t kTextChannel = 21;
inline constexpr std::uint8_t kVideoChannel = 22;
inline constexpr std::uint8_t kAudioChannel = 23;
// The home server hands kept text messages to their target on this channel of the home connection.
inline constexpr std::uint8_t kStoredTextChannel = 24;
inline constexpr std::uint32_t kMediaThreshold = 50000;

// 0x10001 text message: 24-byte header, then the document (its size is the message length minus 24).
namespace text {
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kSender = 8;
inline constexpr std::size_t kSendTime = 12;  // double, days since 1899-12-30 (sender's local time)
inline constexpr std::size_t kContentSize = 20;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kMaxContent = 409600;
inline constexpr std::size_t kMaxSize = kHeaderSize + kMaxContent;
}  // namespace text

// 0x10002 operation (278 bytes).
namespace operate {
inline constexpr std::size_t kSize = 278;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kId = 8;
inline constexpr std::size_t kKind = 12;
inline constexpr std::size_t kStep = 13;
inline constexpr std::size_t kSender = 14;
inline constexpr std::size_t kValue = 18;
inline constexpr std::size_t kFileName = 22;  // string[255]
}  // namespace operate

// 0x10008 file data: 25-byte header, then the block.
namespace file_data {
inline constexpr std::size_t kHeaderSize = 25;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kSender = 8;
inline constexpr std::size_t kId = 12;
inline constexpr std::size_t kOffset = 16;
inline constexpr std::size_t kLast = 20;
inline constexpr std::size_t kBlockSize = 21;
// What a sender puts in one block, and the most a receiver takes.
inline constexpr std::size_t kBlockBytes = 6000;
}  // namespace file_data

// 0x10009 voice block: 27-byte header, then the encoded voice.
namespace audio {
inline constexpr std::size_t kHeaderSize = 27;
inline constexpr std::size_t kQuality = 8;
inline constexpr std::size_t kTarget = 15;
inline constexpr std::size_t kSender = 19;
inline constexpr std::size_t kDataSize = 23;
inline constexpr std::size_t kBufferSize = 204800;  // a whole block, header included
inline constexpr std::size_t kMaxData = kBufferSize - kHeaderSize;
}  // namespace audio

// 0x10010 video frame: 29-byte header, then the compressed frame.
namespace video {
inline constexpr std::size_t kHeaderSize = 29;
inline constexpr std::size_t kTarget = 12;
inline constexpr std::size_t kSender = 16;
inline constexpr std::size_t kKeyFrame = 20;
inline constexpr std::size_t kWidth = 21;   // u16
inline constexpr std::size_t kHeight = 23;  // u16
inline constexpr std::size_t kFrameSize = 25;
inline constexpr std::size_t kMaxFrame = 102400;  // the largest compressed frame a client takes
}  // namespace video


// The largest picture a video frame may describe (352 x 288) and the largest compressed frame.
inline constexpr std::uint32_t kMaxVideoPixels = 352 * 288;
inline constexpr std::size_t kMaxVideoFrame = video::kMaxFrame;

// Operation steps of voice and video calls.
inline constexpr std::uint8_t kStepRequest = 1, kStepAccept = 2, kStepRefuse = 3, kStepCancel = 4, kStepEnd = 5;
// Who made a pending operation: this side sent the request, or received it.
inline constexpr std::uint8_t kRoleSent = 1, kRoleReceived = 2, kRoleFile = 3;

struct TTextMessage {
  std::uint32_t target = 0, sender = 0;
  double send_time = 0;  // days since 1899-12-30, the sender's local time; may be anything
  std::span<const std::uint8_t> content;
};

struct TOperateMessage {
  std::uint32_t target = 0, sender = 0, id = 0, value = 0;
  std::uint8_t kind = 0, step = 0;
  std::string file_name;  // UTF-8, the name part only
};

struct TFileData {
  std::uint32_t target = 0, sender = 0, id = 0, offset = 0;
  bool last = false;
  std::span<const std::uint8_t> block;
};

struct TAudioMessage {
  std::uint32_t target = 0, sender = 0;
  std::uint8_t quality = 0;
  std::span<const std::uint8_t> data;
};

struct TVideoMessage {
  std::uint32_t target = 0, sender = 0;
  bool key_frame = false;
  std::uint16_t width = 0, height = 0;
  std::span<const std::uint8_t> frame;
};

std::optional<TTextMessage> ReadTextMessage(std::span<const std::uint8_t> body);
std::optional<TOperateMessage> ReadOperateMessage(std::span<const std::uint8_t> body);
// The block must fill the message exactly and be at most file_data::kBlockBytes.
std::optional<TFileData> ReadFileData(std::span<const std::uint8_t> body);
// The header alone (block left empty), for naming the transfer of a block that ReadFileData refused.
std::optional<TFileData> ReadFileDataHeader(std::span<const std::uint8_t> body);
std::optional<TAudioMessage> ReadAudioMessage(std::span<const std::uint8_t> body);
// Also refuses a picture size of 0, odd sides, or more than kMaxVideoPixels.
std::optional<TVideoMessage> ReadVideoMessage(std::span<const std::uint8_t> body);

Bytes TextMessage(std::uint32_t target, std::uint32_t sender, double send_time,
                  std::span<const std::uint8_t> content);
Bytes OperateMessage(const TOperateMessage& m);
// Into `out` (resized), so a sender reuses one buffer for every block.
void FileDataMessage(Bytes& out, const TFileData& m);
Bytes AudioMessage(std::uint32_t target, std::uint32_t sender, std::uint8_t quality,
                   std::span<const std::uint8_t> data);
Bytes VideoMessage(std::uint32_t target, std::uint32_t sender, bool key_frame, std::uint16_t width,
                   std::uint16_t height, std::span<const std::uint8_t> frame);

// What a server needs to hand a chat message on to its target: whom it is for and from, and the
// transport channel, threshold and mode it travels with. Nothing for another code or a message
// shorter than its code's header; the content is not looked at (the relay limits bound the size).
struct TChatRelay {
  std::uint32_t code = 0, target = 0, sender = 0;
  std::uint8_t channel = 0;
  std::uint32_t threshold = 0;  // 0: none; the sender paces by what is unacknowledged
  std::uint8_t mode = 0;        // 1: a video key frame, let through up to twice the threshold
};
std::optional<TChatRelay> ReadChatRelay(std::span<const std::uint8_t> message);

// The ways to a friend, in the order they are tried; a failed one hands over to the next.
enum class TRoute : std::uint8_t {
  kDirect,        // the friend's own connection
  kHomeServer,    // the user's server keeps a text message for an offline friend
  kFriendServer,  // connectionless to the friend's server, which hands it on
};
struct TRouteFacts {
  bool has_connection = false;
  bool text = false;  // a 0x10001 message
  std::uint8_t friend_state = 0;
  bool relay_allowed = false;  // the chat relay switch of the server's parameters is 1
  bool friend_server_known = false;
};
std::vector<TRoute> Routes(const TRouteFacts& facts);

}  // namespace kiv::chat_wire
