// The lobby's rules without a connection: room prices and their parameters, and the lobby's part of
// the configuration.
#include <gtest/gtest.h>

#include "base/files.h"
#include "config.h"
#include "lobby_rules.h"
#include "protocol/home.h"
#include "test_dir.h"

namespace kiv::server {
namespace {

Bytes Parameters(std::uint32_t price, std::uint32_t percent, std::uint32_t minimum = 30) {
  TServerConfig c = DefaultConfig();
  RecordWriter(c.parameters)
      .u32(proto::params::kRoomPrice, price)
      .u32(proto::params::kRoomAbatePercent, percent)
      .u32(proto::params::kMinimumDays, minimum);
  return c.parameters;
}

// The price the client shows is the price charged: (price per day div 100) × the percentage for a
// user type with the abate permission (1, 7, 8, 6), the price per day for the others.
TEST(LobbyRulesTest, RoomPriceIsWhatTheClientShows) {
  const struct {
    std::uint32_t price, percent;
    std::uint8_t user_type;
    std::int64_t days, expected;
  } cases[] = {
      {100, 80, 0, 30, 3000},  // no abate permission
      {100, 80, 1, 30, 2400},  // a member: 80 a day
      {100, 80, 7, 30, 2400},
      {100, 80, 6, 1, 80},
      {150, 80, 1, 10, 800},    // div 100 first: the 50 is not reduced, it is dropped
      {99, 80, 1, 10, 0},       // below 100 a day a member pays nothing, as the client shows
      {99, 80, 3, 10, 990},     // type 3 has no abate permission
      {100, 100, 1, 10, 1000},  // 100 %: no reduction
      {100, 80, 20, 10, 1000},  // the guest row permits nothing
      {100, 80, 2, 10, 1000},   // a type without a row neither
      {0xFFFFFFFF, 80, 0, 65535, 0xFFFFFFFFll * 65535},  // in 64 bits
      {0xFFFFFFFF, 0xFFFFFFFF, 1, 65535, INT64_MAX},     // past 64 bits: nobody can pay it
  };
  for (const auto& c : cases)
    EXPECT_EQ(lobby::RoomPrice(Parameters(c.price, c.percent), c.user_type, c.days), c.expected)
        << c.price << " " << c.percent << " type " << int(c.user_type) << " days " << c.days;
  EXPECT_EQ(lobby::MinimumDays(Parameters(100, 80, 7)), 7u);
}

TEST(LobbyRulesTest, DayCountIsDaysSince1899InLocalTime) {
  const double epoch = lobby::DayCount(0);
  EXPECT_GE(epoch, 25568.0);  // the epoch in any time zone
  EXPECT_LE(epoch, 25570.0);
  EXPECT_DOUBLE_EQ(lobby::DayCount(86400 * 10) - epoch, 10.0);
}

TEST(LobbyRulesTest, TheLobbyPartOfTheConfiguration) {
  TestDir dir;
  const auto ini = dir.path() / "s.ini";
  ASSERT_TRUE(WriteFileAtomic(ini, std::string_view("[server]\nannounce=10.0.0.5\n"
                                                    "[lobby]\nport=0\nrooms_per_user=3\n"
                                                    "[room]\naddress=10.0.0.9\nport=7013\nlease=5\n"
                                                    "[data]\nport=7014\n"
                                                    "[parameters]\nroom_base_price=300\n")));
  std::vector<std::string> errors;
  TServerConfig c = LoadConfig(ini, &errors);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  EXPECT_EQ(c.lobby.port, 0);
  EXPECT_EQ(c.rooms_per_user, 3u);
  EXPECT_EQ(c.Announced(c.room), (WireAddress{"10.0.0.9", 7013}));
  EXPECT_EQ(c.Announced(c.data), (WireAddress{"10.0.0.5", 7014}));
  EXPECT_EQ(c.node_lease_seconds, 5);
  // The demo prices fill only what the file left out.
  UseDemoRoomPrices(c);
  EXPECT_EQ(RecordReader(c.parameters).u32(proto::params::kRoomPrice), 300u);
  EXPECT_EQ(RecordReader(c.parameters).u32(proto::params::kMinimumDays), kDemoRoomMinimumDays);
  TServerConfig defaults = DefaultConfig();
  EXPECT_EQ(defaults.Announced(defaults.room), (WireAddress{"127.0.0.1", 9013}));
  EXPECT_EQ(defaults.Announced(defaults.data), (WireAddress{"127.0.0.1", 9014}));
  UseDemoRoomPrices(defaults);
  // A demo user (type 1) pays a room of the minimum days with its 1000.
  EXPECT_LE(lobby::RoomPrice(defaults.parameters, 1, kDemoRoomMinimumDays), 1000);
  EXPECT_LE(lobby::RoomPrice(defaults.parameters, 0, kDemoRoomMinimumDays), 1000);

  ASSERT_TRUE(
      WriteFileAtomic(ini, std::string_view("[lobby]\nrooms_per_user=0\n[room]\nlease=1\nport=-2\n")));
  errors.clear();
  c = LoadConfig(ini, &errors);
  EXPECT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
  EXPECT_EQ(c.rooms_per_user, DefaultConfig().rooms_per_user);
  EXPECT_EQ(c.node_lease_seconds, DefaultConfig().node_lease_seconds);
  EXPECT_EQ(c.room.port, 9013);
}

}  // namespace
}  // namespace kiv::server
