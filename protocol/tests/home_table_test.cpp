// The login and home messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/home.h"
#include "table.h"

namespace kiv::proto {
namespace {

using table::Layout;

Layout<TLoginRequest> LoginRequest() {
  using T = TLoginRequest;
  return {"0x30001 login request",
          0x30001,
          101,
          {KIV_NUM(T, user_code, 4, 4), KIV_STR(T, password_digest, 8, 41), KIV_NUM(T, state, 49, 1),
           KIV_NUM(T, camera, 50, 1), KIV_STR(T, machine_a, 51, 17), KIV_STR(T, machine_b, 68, 33)},
          BuildLoginRequest,
          ReadLoginRequest};
}

Layout<TLoginReply> LoginReply() {
  using T = TLoginReply;
  return {"0x30002 login reply",
          0x30002,
          220,
          {KIV_NUM(T, user_code, 4, 4), KIV_NUM(T, result, 8, 1), KIV_STR(T, nickname, 9, 41),
           KIV_NUM(T, money, 50, 4), KIV_NUM(T, face, 54, 1), KIV_ADDR(T, own, 55),
           KIV_NUM(T, level_points, 73, 4), KIV_NUM(T, user_type, 77, 1), KIV_NUM(T, latest_version, 78, 4),
           KIV_NUM(T, update_mode, 82, 1), KIV_ADDR(T, home, 88), KIV_ADDR(T, lobby, 106),
           KIV_ADDR(T, fourth, 124), KIV_ADDR(T, update, 142), KIV_NUM(T, sex, 196, 1)},
          BuildLoginReply,
          ReadLoginReply};
}

Layout<TForcedSignOut> ForcedSignOut() {
  using T = TForcedSignOut;
  return {
      "0x30003 forced sign-out", 0x30003,          9, {KIV_NUM(T, kind, 4, 1), KIV_NUM(T, user_code, 5, 4)},
      BuildForcedSignOut,        ReadForcedSignOut};
}

Layout<TUserState> UserState() {
  using T = TUserState;
  return {"0x10003 user state",
          0x10003,
          312,
          {KIV_NUM(T, target, 4, 4), KIV_NUM(T, state, 8, 1), KIV_NUM(T, user_type, 9, 1),
           KIV_NUM(T, camera, 10, 1), KIV_NUM(T, user_code, 11, 4)},
          BuildUserState,
          ReadUserState};
}

Layout<TProfileRequest> ProfileRequest() {
  using T = TProfileRequest;
  return {"0x30012 profile request",
          0x30012,
          13,
          {KIV_NUM(T, subject, 4, 4), KIV_NUM(T, requester, 8, 4), KIV_NUM(T, purpose, 12, 1)},
          BuildProfileRequest,
          ReadProfileRequest};
}

Layout<TBalance> Balance(std::uint32_t code) {
  using T = TBalance;
  Layout<T> l{"0x80002/0x80007 balance",
              code,
              12,
              {KIV_NUM(T, user_code, 4, 4), KIV_NUM(T, money, 8, 4)},
              BuildBalance,
              ReadBalance};
  l.attach = [code](T& m, std::span<const std::uint8_t>) { m.code = code; };
  return l;
}

Layout<TTransfer> Transfer() {
  using T = TTransfer;
  return {"0x80008 transfer",
          0x80008,
          79,
          {KIV_NUM(T, recipient, 4, 4), KIV_NUM(T, user_code, 8, 4), KIV_NUM(T, amount, 12, 4),
           KIV_STR(T, password_digest, 16, 21), KIV_STR(T, pay_password_digest, 37, 21),
           KIV_STR(T, machine_digest, 58, 21)},
          BuildTransfer,
          ReadTransfer};
}

Layout<TProfile> Profile() {
  using T = TProfile;
  return {"0x30013 profile",
          0x30013,
          558,
          {KIV_NUM(T, requester, 4, 4),
           KIV_NUM(T, subject, 8, 4),
           KIV_NUM(T, purpose, 12, 1),
           KIV_STR(T, nickname, 13, 41),
           KIV_NUM(T, sex, 54, 1),
           KIV_NUM(T, age, 55, 1),
           KIV_NUM(T, face, 56, 1),
           KIV_STR(T, email, 57, 41),
           KIV_STR(T, phone, 98, 21),
           KIV_STR(T, occupation, 119, 21),
           KIV_STR(T, address, 140, 61),
           KIV_STR(T, province, 201, 21),
           KIV_STR(T, city, 222, 21),
           KIV_ADDR(T, own, 243),
           KIV_NUM(T, state, 261, 1),
           KIV_NUM(T, camera, 262, 1),
           KIV_NUM(T, level_points, 263, 4),
           KIV_NUM(T, experience, 267, 4),
           KIV_NUM(T, next_experience, 271, 4),
           KIV_STR(T, introduction, 275, 256),
           KIV_NUM(T, verify_mode, 531, 1),
           KIV_ADDR(T, server, 532),
           KIV_NUM(T, user_type, 550, 1),
           KIV_NUM(T, extra, 551, 2),
           KIV_NUM(T, bind, 553, 1),
           KIV_NUM(T, money, 554, 4)},
          BuildProfile,
          ReadProfile};
}

Layout<TProfileChange> ProfileChange() {
  using T = TProfileChange;
  return {"0x30014 profile change",
          0x30014,
          765,
          {KIV_NUM(T, user_code, 4, 4),
           KIV_STR(T, nickname, 8, 41),
           KIV_NUM(T, sex, 49, 1),
           KIV_NUM(T, age, 50, 1),
           KIV_NUM(T, face, 51, 1),
           KIV_STR(T, email, 52, 41),
           KIV_STR(T, password_digest, 93, 41),
           KIV_STR(T, new_password_digest, 134, 41),
           KIV_STR(T, pay_password_digest, 175, 41),
           KIV_STR(T, new_pay_password_digest, 216, 41),
           KIV_STR(T, phone, 257, 21),
           KIV_STR(T, occupation, 278, 21),
           KIV_STR(T, address, 299, 61),
           KIV_STR(T, province, 360, 21),
           KIV_STR(T, city, 381, 21),
           KIV_STR(T, question, 402, 21),
           KIV_STR(T, answer_digest, 423, 21),
           KIV_STR(T, id_number, 444, 41),
           KIV_STR(T, introduction, 485, 256),
           KIV_NUM(T, verify_mode, 741, 1),
           KIV_STR(T, machine_digest, 742, 21),
           KIV_NUM(T, protection, 763, 1),
           KIV_NUM(T, bind, 764, 1)},
          BuildProfileChange,
          ReadProfileChange};
}

Layout<TBroadcast> Broadcast() {
  using T = TBroadcast;
  return {"0x50022 broadcast", 0x50022,      265, {KIV_NUM(T, kind, 8, 1), KIV_STR(T, text, 9, 256)},
          BuildBroadcast,      ReadBroadcast};
}

Layout<TClearUser> ClearUser() {
  using T = TClearUser;
  return {"0x30022 clear user",
          0x30022,
          31,
          {KIV_NUM(T, result, 4, 1), KIV_NUM(T, user_code, 5, 4), KIV_STR(T, password_digest, 9, 21),
           KIV_NUM(T, delete_all, 30, 1)},
          BuildClearUser,
          ReadClearUser};
}

Layout<TRecoveryRequest> RecoveryRequest() {
  using T = TRecoveryRequest;
  return {"0x30023 recovery request",
          0x30023,
          115,
          {KIV_NUM(T, step, 5, 1), KIV_NUM(T, user_code, 6, 4), KIV_STR(T, answer_digest, 31, 21),
           KIV_STR(T, id_number, 52, 41), KIV_STR(T, new_password_digest, 93, 21)},
          BuildRecoveryRequest,
          ReadRecoveryRequest};
}

Layout<TRecoveryReply> RecoveryReply() {
  using T = TRecoveryReply;
  return {"0x30023 recovery reply",
          0x30023,
          115,
          {KIV_NUM(T, result, 4, 1), KIV_NUM(T, step, 5, 1), KIV_STR(T, question, 10, 105)},
          BuildRecoveryReply,
          ReadRecoveryReply};
}

TEST(HomeTableTest, BuildersWriteEachFieldAtItsOffsetAndNowhereElse) {
  table::CheckBuilder(LoginRequest());
  table::CheckBuilder(LoginReply());
  table::CheckBuilder(ForcedSignOut());
  table::CheckBuilder(UserState());
  table::CheckBuilder(ProfileRequest());
  table::CheckBuilder(Balance(0x80002));
  table::CheckBuilder(Balance(0x80007));
  table::CheckBuilder(Transfer());
  table::CheckBuilder(Profile());
  table::CheckBuilder(ProfileChange());
  table::CheckBuilder(Broadcast());
  table::CheckBuilder(ClearUser());
  table::CheckBuilder(RecoveryRequest());
  table::CheckBuilder(RecoveryReply());
}

TEST(HomeTableTest, ReadersTakeEachFieldFromItsOffsetAndRefuseShortMessages) {
  table::CheckReader(LoginRequest());
  table::CheckReader(LoginReply());
  table::CheckReader(ForcedSignOut());
  table::CheckReader(UserState());
  table::CheckReader(ProfileRequest());
  table::CheckReader(Balance(0x80002));
  table::CheckReader(Balance(0x80007));
  table::CheckReader(Transfer());
  table::CheckReader(Profile());
  table::CheckReader(ProfileChange());
  table::CheckReader(Broadcast());
  table::CheckReader(ClearUser());
  table::CheckReader(RecoveryRequest());
  table::CheckReader(RecoveryReply());
}

TEST(HomeTableTest, ReadersRefuseAnotherCode) {
  Bytes reply = BuildLoginReply({});
  StoreU32(reply.data(), 0x30001);
  EXPECT_FALSE(ReadLoginReply(reply));
  Bytes balance = BuildBalance({});
  StoreU32(balance.data(), 0x80003);
  EXPECT_FALSE(ReadBalance(balance));
}

TEST(HomeTableTest, ProfileChangeReplyCarriesItsResultAtFour) {
  const Bytes reply = BuildProfileChangeReply(7);
  ASSERT_EQ(reply.size(), 28u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0x15, 0x00, 0x03, 0x00, 7}));
  EXPECT_EQ(std::count(reply.begin() + 5, reply.end(), 0), 23);
  EXPECT_EQ(ReadProfileChangeReply(reply), 7);
  EXPECT_FALSE(ReadProfileChangeReply(std::span(reply).first(27)));
}

TEST(HomeTableTest, TransferReplyCarriesItsResultAtEight) {
  const Bytes reply = BuildTransferReply(5);
  EXPECT_EQ(reply, (Bytes{0x09, 0x00, 0x08, 0x00, 0, 0, 0, 0, 5}));
  EXPECT_EQ(ReadTransferReply(reply), 5);
  EXPECT_FALSE(ReadTransferReply(std::span(reply).first(8)));
}

// The parameters by offset in the message, as the layout lists them (u8 or u32).
TEST(ServerParametersTest, EachParameterIsReadAtItsOffsetInTheMessage) {
  struct Row {
    const char* what;
    std::size_t offset;
    std::size_t width;
  };
  const Row rows[] = {
      {"room relay", 4, 1},          {"relay max level", 8, 4},    {"relay ping", 12, 4},
      {"relay lower nodes", 20, 4},  {"relay hello count", 24, 4}, {"relay request time-out", 28, 4},
      {"relay check", 32, 4},        {"relay video queue", 36, 4}, {"relay audio queue", 40, 4},
      {"relay max load", 44, 4},     {"relay max memory", 48, 4},  {"super node ping", 56, 4},
      {"chat relay", 92, 1},         {"transfer fee", 112, 4},     {"room abate", 116, 4},
      {"room price", 124, 4},        {"minimum days", 348, 4},     {"broadcast price", 356, 4},
      {"stamp clear price", 424, 4}, {"parking price", 428, 4},
  };
  const std::size_t named[] = {
      params::kRoomRelay,          params::kRelayMaxLevel,   params::kRelayPingThreshold,
      params::kRelayMaxLowerNodes, params::kRelayHelloCount, params::kRelayRequestTimeout,
      params::kRelayCheckInterval, params::kRelayVideoQueue, params::kRelayAudioQueue,
      params::kRelayMaxLoad,       params::kRelayMaxMemory,  params::kSuperNodeMaxPing,
      params::kChatRelay,          params::kTransferFee,     params::kRoomAbatePercent,
      params::kRoomPrice,          params::kMinimumDays,     params::kBroadcastPrice,
      params::kStampClearPrice,    params::kParkingPrice,
  };
  static_assert(std::size(rows) == std::size(named));
  Bytes message(452, 0);
  StoreU32(message.data(), 0x10000);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (rows[i].width == 1)
      message[rows[i].offset] = static_cast<std::uint8_t>(i + 1);
    else
      StoreU32(message.data() + rows[i].offset, 0x01020300u + static_cast<std::uint32_t>(i));
  }
  TServerParameters p;
  p.Assign(message);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(named[i], rows[i].offset);
    if (rows[i].width == 1) {
      EXPECT_EQ(p.u8(named[i]), i + 1);
    } else {
      EXPECT_EQ(p.u32(named[i]), 0x01020300u + i);
    }
  }
  EXPECT_EQ(p.Message(), message);
}

TEST(ServerParametersTest, ShortMessagesAndOffsetsOutsideTheBlockReadZero) {
  TServerParameters p;
  EXPECT_EQ(p.u32(params::kTransferFee), 0u);
  Bytes message(100, 0);
  StoreU32(message.data(), 0x10000);
  message[92] = 1;
  message[99] = 7;  // the first byte of a field the message stops inside
  p.Assign(message);
  EXPECT_EQ(p.u8(params::kChatRelay), 1);
  EXPECT_EQ(p.u32(96), 7u << 24);
  EXPECT_EQ(p.u32(params::kTransferFee), 0u);
  EXPECT_EQ(p.u8(0), 0);      // the code is not a parameter
  EXPECT_EQ(p.u32(449), 0u);  // would run past 451
  p.SetU32(450, 5);
  EXPECT_EQ(p.Message().size(), 452u);
  EXPECT_EQ(p.Message()[450], 0);
}

}  // namespace
}  // namespace kiv::proto
