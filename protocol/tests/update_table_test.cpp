// The update messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/update.h"
#include "table.h"

namespace kiv::update {
namespace {

TEST(UpdateTableTest, RequestCarriesTheVersionAtFourAndStatusZeroAt25) {
  const Bytes m = BuildRequest("1.2.3");
  ASSERT_EQ(m.size(), 36u);
  Bytes expected(36, 0);
  StoreU32(expected.data(), 0x00060000);
  expected[4] = 5;
  std::memcpy(expected.data() + 5, "1.2.3", 5);
  EXPECT_EQ(m, expected);
  EXPECT_EQ(ParseRequest(expected), "1.2.3");
  EXPECT_FALSE(ParseRequest(std::span(expected).first(25)));
}

TEST(UpdateTableTest, AnnouncementFieldsSitAt25_28_32AndTheTextAt36) {
  const Bytes m = BuildAnnouncement({1, 0x01020304, "new"});
  Bytes expected(36, 0);
  StoreU32(expected.data(), 0x00060000);
  expected[25] = 1;
  StoreU32(expected.data() + 28, 0x01020304);
  StoreU32(expected.data() + 32, 3);
  expected.insert(expected.end(), {'n', 'e', 'w'});
  EXPECT_EQ(m, expected);
  std::string error;
  auto a = ParseAnnouncement(expected, &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->file_count, 0x01020304u);
  EXPECT_EQ(a->description, "new");
  expected.pop_back();  // the length field now runs past the end
  EXPECT_FALSE(ParseAnnouncement(expected, &error));
}

TEST(UpdateTableTest, PieceFieldsSitAt4_5_48_52AndTheBytesAt56) {
  const Bytes data = {0xDE, 0xAD};
  Bytes m;
  ASSERT_TRUE(BuildPiece({true, "a/b.dll", 0x0A0B0C0D, data}, m));
  Bytes expected(56, 0);
  StoreU32(expected.data(), 0x00060001);
  expected[4] = 1;
  expected[5] = 7;
  std::memcpy(expected.data() + 6, "a/b.dll", 7);
  StoreU32(expected.data() + 48, 0x0A0B0C0D);
  StoreU32(expected.data() + 52, 2);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(m, expected);
  std::string error;
  auto p = ParsePiece(expected, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_TRUE(p->last);
  EXPECT_EQ(p->name, "a/b.dll");
  EXPECT_EQ(p->whole_size, 0x0A0B0C0Du);
  EXPECT_EQ(Bytes(p->bytes.begin(), p->bytes.end()), data);
  expected[5] = 43;  // a name longer than its field
  EXPECT_FALSE(ParsePiece(expected, &error));
}

}  // namespace
}  // namespace kiv::update
