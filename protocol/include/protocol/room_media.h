// The room's media and relay messages: audio and video packets, private talk, and the relay-node
// messages between members and the room data server (groups 0x0005 and 0x0005 1xxx). Codes, sizes,
// field offsets and the transport channels; offsets count from the start of the message, code
// included. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::room_media_wire {

inline constexpr std::uint32_t kAudio = 0x50026;
inline constexpr std::uint32_t kVideo = 0x50027;
inline constexpr std::uint32_t kPrivateTalk = 0x50029;
inline constexpr std::uint32_t kNodeRequest = 0x51000;
inline constexpr std::uint32_t kNodeState = 0x51001;
inline constexpr std::uint32_t kNodeLevels = 0x51002;

inline constexpr std::uint8_t kVideoChannel = 2;
inline constexpr std::uint8_t kAudioChannel = 3;

// 0x50026 audio packet: 27-byte header, then the encoded block.
namespace audio {
inline constexpr std::size_t kHeaderSize = 27;
inline constexpr std::size_t kSequence = 4;
inline constexpr std::size_t kFormat = 8;
inline constexpr std::size_t kRoom = 11;
inline constexpr std::size_t kSender = 19;
inline constexpr std::size_t kLength = 23;
}  // namespace audio

// 0x50027 video packet: 29-byte header, then the compressed frame.
namespace video {
inline constexpr std::size_t kHeaderSize = 29;
inline constexpr std::size_t kSequence = 4;
inline constexpr std::size_t kRoom = 8;
inline constexpr std::size_t kTarget = 12;  // 0 for the whole room
inline constexpr std::size_t kSender = 16;
inline constexpr std::size_t kKeyFrame = 20;
inline constexpr std::size_t kWidth = 21;   // u16
inline constexpr std::size_t kHeight = 23;  // u16
inline constexpr std::size_t kLength = 25;
}  // namespace video

// 0x50029 private talk (40 bytes).
namespace private_talk {
inline constexpr std::size_t kSize = 40;
inline constexpr std::size_t kRoom = 4;
inline constexpr std::size_t kKind = 8;  // 0 request, 1 accepted, 2 refused, 3 closed, 4 failed
inline constexpr std::size_t kTarget = 9;
inline constexpr std::size_t kSender = 13;
inline constexpr std::size_t kAddress = 17;  // str[20] + u16 port at 38
inline constexpr std::size_t kPort = 38;
}  // namespace private_talk

// 0x51000 node request (14 bytes), 0x51001 node state (16 bytes), 0x51002 levels: 4-byte header,
// then 5-byte entries (u32 user code, u8 level) to the end of the message.
namespace node_request {
inline constexpr std::size_t kSize = 14;
inline constexpr std::size_t kSender = 4;
inline constexpr std::size_t kKind = 8;
}  // namespace node_request
namespace node_state {
inline constexpr std::size_t kSize = 16;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kLevel = 8;
inline constexpr std::size_t kSpeaking = 9;
inline constexpr std::size_t kVideoOn = 10;
}  // namespace node_state
namespace node_levels {
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kEntrySize = 5;
}  // namespace node_levels

}  // namespace kiv::room_media_wire
