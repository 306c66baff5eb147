// The chat messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/chat.h"
#include "table.h"

namespace kiv::chat_wire {
namespace {

using table::Layout;

Layout<TTextMessage> Text() {
  using T = TTextMessage;
  Layout<T> l{"0x10001 chat message",
              0x10001,
              24,
              {KIV_NUM(T, target, 4, 4), KIV_NUM(T, sender, 8, 4), KIV_F64(T, send_time, 12),
               KIV_SIZE(T, content, 20, 3)},
              [](const T& m) { return TextMessage(m.target, m.sender, m.send_time, m.content); },
              ReadTextMessage,
              Bytes{'<', 'p', '>'}};
  l.attach = [](T& m, std::span<const std::uint8_t> p) { m.content = p; };
  return l;
}

Layout<TOperateMessage> Operate() {
  using T = TOperateMessage;
  return {"0x10002 operation",
          0x10002,
          278,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, id, 8, 4), KIV_NUM(T, kind, 12, 1), KIV_NUM(T, step, 13, 1),
           KIV_NUM(T, sender, 14, 4), KIV_NUM(T, value, 18, 4), KIV_STR(T, file_name, 22, 256)},
          OperateMessage,
          ReadOperateMessage};
}

Layout<TFileData> FileData() {
  using T = TFileData;
  Layout<T> l{"0x10008 file data",
              0x10008,
              25,
              {KIV_NUM(T, target, 4, 4), KIV_NUM(T, sender, 8, 4), KIV_NUM(T, id, 12, 4),
               KIV_NUM(T, offset, 16, 4), KIV_BOOL(T, last, 20), KIV_SIZE(T, block, 21, 4)},
              [](const T& m) {
                Bytes out;
                FileDataMessage(out, m);
                return out;
              },
              ReadFileData,
              Bytes{9, 8, 7, 6}};
  l.attach = [](T& m, std::span<const std::uint8_t> p) { m.block = p; };
  return l;
}

Layout<TAudioMessage> Audio() {
  using T = TAudioMessage;
  Layout<T> l{"0x10009 voice block",
              0x10009,
              27,
              {KIV_NUM(T, quality, 8, 1), KIV_NUM(T, target, 15, 4), KIV_NUM(T, sender, 19, 4),
               KIV_SIZE(T, data, 23, 2)},
              [](const T& m) { return AudioMessage(m.target, m.sender, m.quality, m.data); },
              ReadAudioMessage,
              Bytes{0xAA, 0xBB}};
  l.attach = [](T& m, std::span<const std::uint8_t> p) { m.data = p; };
  return l;
}

Layout<TVideoMessage> Video() {
  using T = TVideoMessage;
  auto width = KIV_NUM(T, width, 21, 2);
  width.fixed = 176;
  auto height = KIV_NUM(T, height, 23, 2);
  height.fixed = 144;
  Layout<T> l{
      "0x10010 video frame",
      0x10010,
      29,
      {KIV_NUM(T, target, 12, 4), KIV_NUM(T, sender, 16, 4), KIV_BOOL(T, key_frame, 20), width, height,
       KIV_SIZE(T, frame, 25, 3)},
      [](const T& m) { return VideoMessage(m.target, m.sender, m.key_frame, m.width, m.height, m.frame); },
      ReadVideoMessage,
      Bytes{1, 2, 3}};
  l.attach = [](T& m, std::span<const std::uint8_t> p) { m.frame = p; };
  return l;
}

TEST(ChatTableTest, BuildersWriteEachFieldAtItsOffsetAndNowhereElse) {
  table::CheckBuilder(Text());
  table::CheckBuilder(Operate());
  table::CheckBuilder(FileData());
  table::CheckBuilder(Audio());
  table::CheckBuilder(Video());
}

TEST(ChatTableTest, ReadersTakeEachFieldFromItsOffsetAndRefuseShortMessages) {
  table::CheckReader(Text());
  table::CheckReader(Operate());
  table::CheckReader(FileData());
  table::CheckReader(Audio());
  table::CheckReader(Video());
}

TEST(ChatTableTest, FileBlockMustFillTheMessageAndStayWithinABlock) {
  const Bytes block(6000, 1);
  Bytes m;
  FileDataMessage(m, {1, 2, 3, 0, true, block});
  EXPECT_TRUE(ReadFileData(m));
  m.push_back(1);  // the size field no longer counts every byte
  EXPECT_FALSE(ReadFileData(m));
  const Bytes too_big(6001, 1);
  FileDataMessage(m, {1, 2, 3, 0, true, too_big});
  EXPECT_FALSE(ReadFileData(m));
}

// What a relaying server reads of each chat message: the target and sender at their offsets, and
// the channel and threshold it travels with, for a message that is its header alone.
TEST(ChatTableTest, RelayReaderTakesTargetSenderAndChannelOfEachCode) {
  struct Row {
    std::uint32_t code;
    std::size_t header, target, sender;
    std::uint8_t channel;
    std::uint32_t threshold;
  };
  const Row rows[] = {
      {0x10001, 24, 4, 8, 21, 0},       {0x10002, 278, 4, 14, 0, 0},      {0x10008, 25, 4, 8, 11, 0},
      {0x10009, 27, 15, 19, 23, 50000}, {0x10010, 29, 12, 16, 22, 50000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    Bytes m(row.header, 0);
    StoreU32(m.data(), row.code);
    StoreU32(m.data() + row.target, 0x01020304);
    StoreU32(m.data() + row.sender, 0x0A0B0C0D);
    const std::optional<TChatRelay> relay = ReadChatRelay(m);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->code, row.code);
    EXPECT_EQ(relay->target, 0x01020304u);
    EXPECT_EQ(relay->sender, 0x0A0B0C0Du);
    EXPECT_EQ(relay->channel, row.channel);
    EXPECT_EQ(relay->threshold, row.threshold);
    EXPECT_EQ(relay->mode, 0);
    EXPECT_FALSE(ReadChatRelay(std::span(m).first(row.header - 1)));
  }
  Bytes other(300, 0);
  StoreU32(other.data(), 0x10003);
  EXPECT_FALSE(ReadChatRelay(other));
}

TEST(ChatTableTest, RelayReaderPicksTheFileChannelByIdAndMarksKeyFrames) {
  Bytes file(25, 0);
  StoreU32(file.data(), 0x10008);
  StoreU32(file.data() + 12, 27);  // the send's id
  EXPECT_EQ(ReadChatRelay(file)->channel, 11 + 7);
  Bytes frame(29, 0);
  StoreU32(frame.data(), 0x10010);
  frame[20] = 1;
  EXPECT_EQ(ReadChatRelay(frame)->mode, 1);
  frame[20] = 2;  // only 1 marks a key frame
  EXPECT_EQ(ReadChatRelay(frame)->mode, 0);
}

}  // namespace
}  // namespace kiv::chat_wire
