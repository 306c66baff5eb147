#include "protocol/chat.h"

namespace kiv::chat_wire {

std::optional<TTextMessage> ReadTextMessage(std::span<const std::uint8_t> body) {
  RecordReader r(body);
  if (!r.has(0, text::kHeaderSize)) return std::nullopt;
  const std::uint32_t size = r.u32(text::kContentSize);
  if (size > text::kMaxContent || size > body.size() - text::kHeaderSize) return std::nullopt;
  TTextMessage m;
  m.target = r.u32(text::kTarget);
  m.sender = r.u32(text::kSender);
  m.send_time = r.f64(text::kSendTime);
  m.content = body.subspan(text::kHeaderSize, size);
  return m;
}

std::optional<TOperateMessage> ReadOperateMessage(std::span<const std::uint8_t> body) {
  RecordReader r(body);
  if (!r.has(0, operate::kSize)) return std::nullopt;
  TOperateMessage m;
  m.target = r.u32(operate::kTarget);
  m.id = r.u32(operate::kId);
  m.kind = r.u8(operate::kKind);
  m.step = r.u8(operate::kStep);
  m.sender = r.u32(operate::kSender);
  m.value = r.u32(operate::kValue);
  m.file_name = r.text(operate::kFileName, 255);
  return m;
}

std::optional<TFileData> ReadFileDataHeader(std::span<const std::uint8_t> body) {
  RecordReader r(body);
  if (!r.has(0, file_data::kHeaderSize) || r.u32(0) != kFileData) return std::nullopt;
  TFileData m;
  m.target = r.u32(file_data::kTarget);
  m.sender = r.u32(file_data::kSender);
  m.id = r.u32(file_data::kId);
  m.offset = r.u32(file_data::kOffset);
  m.last = r.u8(file_data::kLast) == 1;
  return m;
}

std::optional<TFileData> ReadFileData(std::span<const std::uint8_t> body) {
  std::optional<TFileData> m = ReadFileDataHeader(body);
  if (!m) return std::nullopt;
  const std::size_t carried = body.size() - file_data::kHeaderSize;
  if (LoadU32(body.data() + file_data::kBlockSize) != carried || carried > file_data::kBlockBytes)
    return std::nullopt;
  m->block = body.subspan(file_data::kHeaderSize);
  return m;
}

std::optional<TAudioMessage> ReadAudioMessage(std::span<const std::uint8_t> body) {
  RecordReader r(body);
  if (!r.has(0, audio::kHeaderSize)) return std::nullopt;
  const std::uint32_t size = r.u32(audio::kDataSize);
  if (size == 0 || size > audio::kMaxData || size > body.size() - audio::kHeaderSize) return std::nullopt;
  TAudioMessage m;
  m.quality = r.u8(audio::kQuality);
  m.target = r.u32(audio::kTarget);
  m.sender = r.u32(audio::kSender);
  m.data = body.subspan(audio::kHeaderSize, size);
  return m;
}

std::optional<TVideoMessage> ReadVideoMessage(std::span<const std::uint8_t> body) {
  RecordReader r(body);
  if (!r.has(0, video::kHeaderSize)) return std::nullopt;
  const std::uint32_t size = r.u32(video::kFrameSize);
  if (size == 0 || size > kMaxVideoFrame || size > body.size() - video::kHeaderSize) return std::nullopt;
  TVideoMessage m;
  m.width = r.u16(video::kWidth);
  m.height = r.u16(video::kHeight);
  if (m.width == 0 || m.height == 0 || m.width % 2 != 0 || m.height % 2 != 0 ||
      std::uint32_t{m.width} * m.height > kMaxVideoPixels)
    return std::nullopt;
  m.target = r.u32(video::kTarget);
  m.sender = r.u32(video::kSender);
  m.key_frame = r.u8(video::kKeyFrame) == 1;
  m.frame = body.subspan(video::kHeaderSize, size);
  return m;
}

Bytes TextMessage(std::uint32_t target, std::uint32_t sender, double send_time,
                  std::span<const std::uint8_t> content) {
  RecordWriter w(text::kHeaderSize + content.size());
  w.u32(0, kChatMessage).u32(text::kTarget, target).u32(text::kSender, sender);
  w.u32(text::kContentSize, static_cast<std::uint32_t>(content.size())).bytes(text::kHeaderSize, content);
  w.f64(text::kSendTime, send_time);
  return w.take();
}

Bytes OperateMessage(const TOperateMessage& m) {
  RecordWriter w(operate::kSize);
  w.u32(0, kOperate).u32(operate::kTarget, m.target).u32(operate::kId, m.id).u8(operate::kKind, m.kind);
  w.u8(operate::kStep, m.step).u32(operate::kSender, m.sender).u32(operate::kValue, m.value);
  w.text(operate::kFileName, 255, m.file_name);
  return w.take();
}

void FileDataMessage(Bytes& out, const TFileData& m) {
  out.assign(file_data::kHeaderSize + m.block.size(), 0);
  RecordWriter w(out.data(), out.size());
  w.u32(0, kFileData)
      .u32(file_data::kTarget, m.target)
      .u32(file_data::kSender, m.sender)
      .u32(file_data::kId, m.id)
      .u32(file_data::kOffset, m.offset)
      .u8(file_data::kLast, m.last ? 1 : 0)
      .u32(file_data::kBlockSize, static_cast<std::uint32_t>(m.block.size()))
      .bytes(file_data::kHeaderSize, m.block);
}

Bytes AudioMessage(std::uint32_t target, std::uint32_t sender, std::uint8_t quality,
                   std::span<const std::uint8_t> data) {
  RecordWriter w(audio::kHeaderSize + data.size());
  w.u32(0, kAudioData).u8(audio::kQuality, quality).u32(audio::kTarget, target).u32(audio::kSender, sender);
  w.u32(audio::kDataSize, static_cast<std::uint32_t>(data.size())).bytes(audio::kHeaderSize, data);
  return w.take();
}

Bytes VideoMessage(std::uint32_t target, std::uint32_t sender, bool key_frame, std::uint16_t width,
                   std::uint16_t height, std::span<const std::uint8_t> frame) {
  RecordWriter w(video::kHeaderSize + frame.size());
  w.u32(0, kVideoData).u32(video::kTarget, target).u32(video::kSender, sender);
  w.u8(video::kKeyFrame, key_frame ? 1 : 0).u16(video::kWidth, width).u16(video::kHeight, height);
  w.u32(video::kFrameSize, static_cast<std::uint32_t>(frame.size())).bytes(video::kHeaderSize, frame);
  return w.take();
}

std::optional<TChatRelay> ReadChatRelay(std::span<const std::uint8_t> message) {
  RecordReader r(message);
  if (!r.has(0, 4)) return std::nullopt;
  TChatRelay m;
  m.code = r.u32(0);
  std::size_t header = 0, target = 0, sender = 0;
  switch (m.code) {
    case kChatMessage:
      header = text::kHeaderSize, target = text::kTarget, sender = text::kSender, m.channel = kTextChannel;
      break;
    case kOperate:
      header = operate::kSize, target = operate::kTarget, sender = operate::kSender,
      m.channel = kOperateChannel;
      break;
    case kFileData:
      header = file_data::kHeaderSize, target = file_data::kTarget, sender = file_data::kSender;
      break;
    case kAudioData:
      header = audio::kHeaderSize, target = audio::kTarget, sender = audio::kSender,
      m.channel = kAudioChannel;
      m.threshold = kMediaThreshold;
      break;
    case kVideoData:
      header = video::kHeaderSize, target = video::kTarget, sender = video::kSender,
      m.channel = kVideoChannel;
      m.threshold = kMediaThreshold;
      break;
    default:
      return std::nullopt;
  }
  if (!r.has(0, header)) return std::nullopt;
  m.target = r.u32(target);
  m.sender = r.u32(sender);
  // Each running file send has a channel of its own, chosen by its id.
  if (m.code == kFileData)
    m.channel = static_cast<std::uint8_t>(kFirstFileChannel + r.u32(file_data::kId) % 10);
  if (m.code == kVideoData) m.mode = r.u8(video::kKeyFrame) == 1 ? 1 : 0;
  return m;
}

std::vector<TRoute> Routes(const TRouteFacts& facts) {
  std::vector<TRoute> routes;
  if (facts.has_connection) routes.push_back(TRoute::kDirect);
  if (facts.text && facts.friend_state == 0) {
    routes.push_back(TRoute::kHomeServer);
  } else if (facts.relay_allowed && facts.friend_server_known) {
    routes.push_back(TRoute::kFriendServer);
  }
  return routes;
}

}  // namespace kiv::chat_wire
