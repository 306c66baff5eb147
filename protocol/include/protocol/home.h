// The messages the client exchanges with the login and home servers: codes, sizes, field offsets,
// the server-parameter block, and typed readers and builders. Offsets count from the start of the
// message, code included. Readers take the received bytes as they are: a message shorter than its
// declared length gives nothing, and nothing past its end is read. Texts are UTF-8 in the structs
// and GBK on the wire; digests are carried as the text they are. No I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/wire.h"

namespace kiv::proto {

// ---- codes ------------------------------------------------------------------------------------------
inline constexpr std::uint32_t kServerParameters = 0x10000;
inline constexpr std::uint32_t kUserState = 0x10003;
inline constexpr std::uint32_t kLoginRequest = 0x30001;
inline constexpr std::uint32_t kLoginReply = 0x30002;
inline constexpr std::uint32_t kForcedSignOut = 0x30003;
inline constexpr std::uint32_t kProfileRequest = 0x30012;
inline constexpr std::uint32_t kProfileReply = 0x30013;
inline constexpr std::uint32_t kProfileChange = 0x30014;
inline constexpr std::uint32_t kProfileChangeReply = 0x30015;
inline constexpr std::uint32_t kClearUser = 0x30022;
inline constexpr std::uint32_t kRecovery = 0x30023;
inline constexpr std::uint32_t kBroadcast = 0x50022;
inline constexpr std::uint32_t kBalanceChanged = 0x80002;
inline constexpr std::uint32_t kLevelUp = 0x80007;
inline constexpr std::uint32_t kTransfer = 0x80008;
inline constexpr std::uint32_t kTransferReply = 0x80009;

// ---- 0x30001 login request (101 bytes) --------------------------------------------------------------
namespace login {
inline constexpr std::size_t kSize = 101;
inline constexpr std::size_t kUserCode = 4;
inline constexpr std::size_t kPassword = 8;  // string[40]
inline constexpr std::size_t kPasswordLen = 40;
inline constexpr std::size_t kState = 49;
inline constexpr std::size_t kCamera = 50;
inline constexpr std::size_t kMachineA = 51;  // string[16], MD5 form 4
inline constexpr std::size_t kMachineALen = 16;
inline constexpr std::size_t kMachineB = 68;  // string[32], MD5 form 1
inline constexpr std::size_t kMachineBLen = 32;

inline constexpr std::uint8_t kStateOnline = 1;
inline constexpr std::uint8_t kStateInvisible = 2;
inline constexpr std::uint8_t kStateVersionCheck = 3;
inline constexpr std::uint8_t kStateGuest = 4;
}  // namespace login

// ---- 0x30002 login reply (220 bytes) ----------------------------------------------------------------
namespace login_reply {
inline constexpr std::size_t kSize = 220;
inline constexpr std::size_t kUserCode = 4;
inline constexpr std::size_t kResult = 8;
inline constexpr std::size_t kNickname = 9;  // string[40]
inline constexpr std::size_t kMoney = 50;
inline constexpr std::size_t kFace = 54;
inline constexpr std::size_t kOwnAddress = 55;  // string[15] + u16 port at 71
inline constexpr std::size_t kLevelPoints = 73;
inline constexpr std::size_t kUserType = 77;
inline constexpr std::size_t kLatestVersion = 78;
inline constexpr std::size_t kUpdateMode = 82;
inline constexpr std::size_t kHomeServer = 88;
inline constexpr std::size_t kLobbyServer = 106;
inline constexpr std::size_t kFourthServer = 124;
inline constexpr std::size_t kUpdateServer = 142;
inline constexpr std::size_t kSex = 196;

enum Result : std::uint8_t {
  kDataError = 0,
  kWrongCredentials = 1,
  kUnreachable = 2,
  kRedirect = 3,
  kSignedIn = 4,
  kTooManyUsers = 5,
  kMaintenance = 6,
  kMoveHome = 7,
  kVersionInfo = 8,
};
}  // namespace login_reply

// ---- 0x10000 server parameters (452 bytes) ----------------------------------------------------------
// Offsets in the message; every field is a u32 unless marked u8. All other bytes are kept unread.
namespace params {
inline constexpr std::size_t kSize = 452;
inline constexpr std::size_t kFirst = 4;                // the block starts after the code
inline constexpr std::size_t kRoomRelay = 4;            // u8: 0 switches the room relay off
inline constexpr std::size_t kRelayMaxLevel = 8;
inline constexpr std::size_t kRelayPingThreshold = 12;  // ms
inline constexpr std::size_t kRelayMaxLowerNodes = 20;
inline constexpr std::size_t kRelayHelloCount = 24;
inline constexpr std::size_t kRelayRequestTimeout = 28;  // ms
inline constexpr std::size_t kRelayCheckInterval = 32;   // ms
inline constexpr std::size_t kRelayVideoQueue = 36;
inline constexpr std::size_t kRelayAudioQueue = 40;
inline constexpr std::size_t kRelayMaxLoad = 44;  // processor, percent
inline constexpr std::size_t kRelayMaxMemory = 48;
inline constexpr std::size_t kSuperNodeMaxPing = 56;  // ms
inline constexpr std::size_t kChatRelay = 92;         // u8: 1 lets chat go through the friend's server
inline constexpr std::size_t kTransferFee = 112;      // percent of the amount
inline constexpr std::size_t kRoomAbatePercent = 116;  // room price for members who may abate; 100 = none
inline constexpr std::size_t kRoomPrice = 124;
inline constexpr std::size_t kMinimumDays = 348;  // rental days of a new room, at least
inline constexpr std::size_t kBroadcastPrice = 356;
inline constexpr std::size_t kStampClearPrice = 424;
inline constexpr std::size_t kParkingPrice = 428;
}  // namespace params

// The server-parameter block, read and written by offset in the 0x10000 message. Until a message is
// assigned every field reads 0; an offset outside the block reads 0 and is not written.
class TServerParameters {
 public:
  // Bytes 4 .. 451 of a received 0x10000 message; those missing from a short one read 0.
  void Assign(std::span<const std::uint8_t> message) {
    bytes_.fill(0);
    for (std::size_t i = params::kFirst; i < message.size() && i < params::kSize; ++i) bytes_[i] = message[i];
  }
  std::uint8_t u8(std::size_t offset) const { return Fits(offset, 1) ? bytes_[offset] : 0; }
  std::uint32_t u32(std::size_t offset) const { return Fits(offset, 4) ? LoadU32(&bytes_[offset]) : 0; }
  void SetU8(std::size_t offset, std::uint8_t value) {
    if (Fits(offset, 1)) bytes_[offset] = value;
  }
  void SetU32(std::size_t offset, std::uint32_t value) {
    if (Fits(offset, 4)) StoreU32(&bytes_[offset], value);
  }
  // The whole 0x10000 message, code included.
  Bytes Message() const {
    Bytes out(bytes_.begin(), bytes_.end());
    StoreU32(out.data(), kServerParameters);
    return out;
  }

 private:
  static constexpr bool Fits(std::size_t offset, std::size_t width) {
    return offset >= params::kFirst && offset <= params::kSize - width;
  }
  std::array<std::uint8_t, params::kSize> bytes_{};  // indexed by offset in the message
};

// ---- 0x30003 forced sign-out (9 bytes) --------------------------------------------------------------
namespace kick {
inline constexpr std::size_t kSize = 9;
inline constexpr std::size_t kKind = 4;
inline constexpr std::size_t kUserCode = 5;
inline constexpr std::uint8_t kSignedInElsewhere = 1;
inline constexpr std::uint8_t kByAdministrator = 2;
}  // namespace kick

// ---- 0x10003 user state (312 bytes) -----------------------------------------------------------------
// One layout for the main program's own state to the server and the friends plug-in's to a friend.
namespace user_state {
inline constexpr std::size_t kSize = 312;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kState = 8;
inline constexpr std::size_t kUserType = 9;
inline constexpr std::size_t kCamera = 10;
inline constexpr std::size_t kUserCode = 11;  // the sender
inline constexpr std::size_t kSender = kUserCode;
inline constexpr std::size_t kSignature = 15;  // string[255]
inline constexpr std::size_t kReplyWanted = 271;
inline constexpr std::size_t kPhotoSize = 272;  // i32
inline constexpr std::size_t kOwnAddress = 276;
inline constexpr std::size_t kServer = 294;
}  // namespace user_state

// ---- 0x30012 profile request (13 bytes) and 0x30013 profile (558 bytes) ------------------------------
// The main program asks with purpose 1 (its own profile, both codes its own); the friends plug-in
// with purpose 2 (show) or 3 (refresh a friend just added). One layout for both.
namespace profile_request {
inline constexpr std::size_t kSize = 13;
inline constexpr std::size_t kSubject = 4;
inline constexpr std::size_t kRequester = 8;
inline constexpr std::size_t kPurpose = 12;
inline constexpr std::uint8_t kPurposeOwn = 1, kShow = 2, kFriendAdded = 3;
}  // namespace profile_request

// One layout for the main program's own profile and the friends plug-in's profiles of others.
namespace profile {
inline constexpr std::size_t kSize = 558;
inline constexpr std::size_t kRequester = 4;
inline constexpr std::size_t kTarget = kRequester;
inline constexpr std::size_t kSubject = 8;
inline constexpr std::size_t kPurpose = 12;
inline constexpr std::size_t kNickname = 13;  // string[40]
inline constexpr std::size_t kSex = 54;
inline constexpr std::size_t kAge = 55;
inline constexpr std::size_t kFace = 56;
inline constexpr std::size_t kEmail = 57;        // string[40]
inline constexpr std::size_t kPhone = 98;        // string[20]
inline constexpr std::size_t kOccupation = 119;  // string[20]
inline constexpr std::size_t kAddress = 140;     // string[60]
inline constexpr std::size_t kProvince = 201;    // string[20]
inline constexpr std::size_t kCity = 222;        // string[20]
inline constexpr std::size_t kOwnAddress = 243;  // string[15] + u16
inline constexpr std::size_t kState = 261;
inline constexpr std::size_t kCamera = 262;
inline constexpr std::size_t kLevelPoints = 263;
inline constexpr std::size_t kExperience = 267;
inline constexpr std::size_t kNextExperience = 271;
inline constexpr std::size_t kIntroduction = 275;  // string[255]
inline constexpr std::size_t kVerifyMode = 531;
inline constexpr std::size_t kServer = 532;  // string[15] + u16
inline constexpr std::size_t kUserType = 550;
inline constexpr std::size_t kExtra = 551;  // u16
inline constexpr std::size_t kBind = 553;
inline constexpr std::size_t kMoney = 554;
}  // namespace profile

// ---- 0x30014 profile change (765 bytes) and 0x30015 result (28 bytes) -------------------------------
namespace profile_change {
inline constexpr std::size_t kSize = 765;
inline constexpr std::size_t kUserCode = 4;
inline constexpr std::size_t kNickname = 8;  // string[40]
inline constexpr std::size_t kSex = 49;
inline constexpr std::size_t kAge = 50;
inline constexpr std::size_t kFace = 51;
inline constexpr std::size_t kEmail = 52;            // string[40]
inline constexpr std::size_t kPassword = 93;         // string[40]
inline constexpr std::size_t kNewPassword = 134;     // string[40]
inline constexpr std::size_t kPayPassword = 175;     // string[40]
inline constexpr std::size_t kNewPayPassword = 216;  // string[40]
inline constexpr std::size_t kDigestLen = 40;
inline constexpr std::size_t kPhone = 257;         // string[20]
inline constexpr std::size_t kOccupation = 278;    // string[20]
inline constexpr std::size_t kAddress = 299;       // string[60]
inline constexpr std::size_t kProvince = 360;      // string[20]
inline constexpr std::size_t kCity = 381;          // string[20]
inline constexpr std::size_t kQuestion = 402;      // string[20]
inline constexpr std::size_t kAnswer = 423;        // string[20]
inline constexpr std::size_t kIdNumber = 444;      // string[40]
inline constexpr std::size_t kIntroduction = 485;  // string[255]
inline constexpr std::size_t kVerifyMode = 741;
inline constexpr std::size_t kMachine = 742;  // string[20]
inline constexpr std::size_t kProtection = 763;
inline constexpr std::size_t kBind = 764;
}  // namespace profile_change

namespace profile_change_reply {
inline constexpr std::size_t kSize = 28;
inline constexpr std::size_t kResult = 4;
enum Result : std::uint8_t {
  kDataError = 0,
  kChanged = 1,
  kWrongPassword = 2,
  kProtectionAlreadySet = 3,
  kProtectionApplied = 4,
  kProtectionClearRefused = 5,
  kProtectionCleared = 6,
  kBadNickname = 7,
  kWrongPayPassword = 8,
};
}  // namespace profile_change_reply

// ---- 0x30022 clear-user (31 bytes both ways) --------------------------------------------------------
namespace clear_user {
inline constexpr std::size_t kSize = 31;
inline constexpr std::size_t kResult = 4;  // reply only; zero in the request
inline constexpr std::size_t kUserCode = 5;
inline constexpr std::size_t kPassword = 9;  // string[20]
inline constexpr std::size_t kDeleteAll = 30;
enum Result : std::uint8_t { kError = 0, kCleared = 1, kWrongCredentials = 2 };
}  // namespace clear_user

// ---- 0x30023 password recovery (115 bytes both ways) ------------------------------------------------
namespace recovery {
inline constexpr std::size_t kSize = 115;
inline constexpr std::size_t kResult = 4;  // reply only; zero in the request
inline constexpr std::size_t kStep = 5;
inline constexpr std::size_t kUserCode = 6;  // request only
inline constexpr std::size_t kText = 10;     // reply: the protection question
inline constexpr std::size_t kTextLen = 104;
inline constexpr std::size_t kAnswer = 31;       // string[20]
inline constexpr std::size_t kIdNumber = 52;     // string[40]
inline constexpr std::size_t kNewPassword = 93;  // string[20]
inline constexpr std::uint8_t kStepIdentity = 1;
inline constexpr std::uint8_t kStepAnswer = 2;
inline constexpr std::uint8_t kStepNewPassword = 3;
enum Result : std::uint8_t {
  kError = 0,
  kPassed = 1,
  kWrongIdentity = 2,
  kWrongAnswer = 3,
  kNoProtection = 4,
};
}  // namespace recovery

// ---- 0x50022 broadcast (265 bytes) ------------------------------------------------------------------
namespace broadcast {
inline constexpr std::size_t kSize = 265;
inline constexpr std::size_t kKind = 8;
inline constexpr std::size_t kText = 9;  // string[255]
}  // namespace broadcast

// ---- money: 0x80002 / 0x80007 (12 bytes), 0x80008 (79 bytes), 0x80009 (9 bytes) ----------------------
namespace balance {
inline constexpr std::size_t kSize = 12;
inline constexpr std::size_t kUserCode = 4;
inline constexpr std::size_t kMoney = 8;
}  // namespace balance

namespace transfer {
inline constexpr std::size_t kSize = 79;
inline constexpr std::size_t kRecipient = 4;
inline constexpr std::size_t kUserCode = 8;
inline constexpr std::size_t kAmount = 12;
inline constexpr std::size_t kPassword = 16;     // string[20]
inline constexpr std::size_t kPayPassword = 37;  // string[20]
inline constexpr std::size_t kMachine = 58;      // string[20]
}  // namespace transfer

namespace transfer_reply {
inline constexpr std::size_t kSize = 9;
inline constexpr std::size_t kResult = 8;
enum Result : std::uint8_t {
  kDone = 0,
  kNoRecipient = 1,
  kServerError = 2,
  kInsufficient = 3,
  kRecipientRefused = 4,
  kWrongPayPassword = 5,
};
}  // namespace transfer_reply

// Digest fields written as string[20] hold the 16-character MD5 text.
inline constexpr std::size_t kShortDigestLen = 20;

// User types of the accounts the server creates.
inline constexpr std::uint8_t kUserTypeGuest = 20;
inline constexpr std::uint8_t kUserTypeMember = 0;

// ---- typed messages ---------------------------------------------------------------------------------

// 0x30001. The digests are the texts that travel (MD5 forms 2, 4 and 1).
struct TLoginRequest {
  std::uint32_t user_code = 0;
  std::string password_digest;
  std::uint8_t state = 0;
  std::uint8_t camera = 0;
  std::string machine_a;  // string[16]
  std::string machine_b;  // string[32]
};
Bytes BuildLoginRequest(const TLoginRequest& m);
std::optional<TLoginRequest> ReadLoginRequest(std::span<const std::uint8_t> message);

// 0x30002.
struct TLoginReply {
  std::uint32_t user_code = 0;
  std::uint8_t result = 0;
  std::string nickname;
  std::uint32_t money = 0;
  std::uint8_t face = 0;
  WireAddress own;
  std::uint32_t level_points = 0;
  std::uint8_t user_type = 0;
  std::int32_t latest_version = 0;
  std::uint8_t update_mode = 0;
  WireAddress home;
  WireAddress lobby;
  WireAddress fourth;
  WireAddress update;
  std::uint8_t sex = 0;
};
Bytes BuildLoginReply(const TLoginReply& m);
std::optional<TLoginReply> ReadLoginReply(std::span<const std::uint8_t> message);

// 0x30003.
struct TForcedSignOut {
  std::uint8_t kind = 0;
  std::uint32_t user_code = 0;
};
Bytes BuildForcedSignOut(const TForcedSignOut& m);
std::optional<TForcedSignOut> ReadForcedSignOut(std::span<const std::uint8_t> message);

// 0x10003 as the main program and the server use it (no signature, no reply wanted).
struct TUserState {
  std::uint32_t target = 0;  // 0: to the server
  std::uint8_t state = 0;
  std::uint8_t user_type = 0;
  std::uint8_t camera = 0;
  std::uint32_t user_code = 0;
};
Bytes BuildUserState(const TUserState& m);
std::optional<TUserState> ReadUserState(std::span<const std::uint8_t> message);

// 0x30012 (the layout is the friends group's: subject at 4, requester at 8).
struct TProfileRequest {
  std::uint32_t subject = 0;
  std::uint32_t requester = 0;
  std::uint8_t purpose = 0;
};
Bytes BuildProfileRequest(const TProfileRequest& m);
std::optional<TProfileRequest> ReadProfileRequest(std::span<const std::uint8_t> message);

// 0x80002 and 0x80007: the same 12 bytes under two codes.
struct TBalance {
  std::uint32_t code = kBalanceChanged;
  std::uint32_t user_code = 0;
  std::uint32_t money = 0;
};
Bytes BuildBalance(const TBalance& m);
std::optional<TBalance> ReadBalance(std::span<const std::uint8_t> message);

// 0x80008; the digests as they travel.
struct TTransfer {
  std::uint32_t recipient = 0;
  std::uint32_t user_code = 0;
  std::uint32_t amount = 0;
  std::string password_digest;
  std::string pay_password_digest;  // empty when none was typed
  std::string machine_digest;
};
Bytes BuildTransfer(const TTransfer& m);
std::optional<TTransfer> ReadTransfer(std::span<const std::uint8_t> message);

// 0x80009.
Bytes BuildTransferReply(std::uint8_t result);
std::optional<std::uint8_t> ReadTransferReply(std::span<const std::uint8_t> message);

// 0x30013, one layout for the main program's own profile and the friends plug-in's profiles of
// others. Texts UTF-8.
struct TProfile {
  std::uint32_t requester = 0;
  std::uint32_t subject = 0;
  std::uint8_t purpose = 0;
  std::string nickname;  // string[40]
  std::uint8_t sex = 0;
  std::uint8_t age = 0;
  std::uint8_t face = 0;
  std::string email;       // string[40]
  std::string phone;       // string[20]
  std::string occupation;  // string[20]
  std::string address;     // string[60]
  std::string province;    // string[20]
  std::string city;        // string[20]
  WireAddress own;
  std::uint8_t state = 0;
  std::uint8_t camera = 0;
  std::uint32_t level_points = 0;
  std::uint32_t experience = 0;
  std::uint32_t next_experience = 0;
  std::string introduction;  // string[255]
  std::uint8_t verify_mode = 0;
  WireAddress server;
  std::uint8_t user_type = 0;
  std::uint16_t extra = 0;
  std::uint8_t bind = 0;
  std::uint32_t money = 0;
};
Bytes BuildProfile(const TProfile& m);
std::optional<TProfile> ReadProfile(std::span<const std::uint8_t> message);

// 0x30014. Texts UTF-8; the digests, the identity number and the machine as they travel.
struct TProfileChange {
  std::uint32_t user_code = 0;
  std::string nickname;  // string[40]
  std::uint8_t sex = 0;
  std::uint8_t age = 0;
  std::uint8_t face = 0;
  std::string email;                    // string[40]
  std::string password_digest;          // string[40]
  std::string new_password_digest;      // string[40], empty: unchanged
  std::string pay_password_digest;      // string[40]
  std::string new_pay_password_digest;  // string[40], empty: unchanged
  std::string phone;                    // string[20]
  std::string occupation;               // string[20]
  std::string address;                  // string[60]
  std::string province;                 // string[20]
  std::string city;                     // string[20]
  std::string question;                 // string[20]
  std::string answer_digest;            // string[20]
  std::string id_number;                // string[40]
  std::string introduction;             // string[255]
  std::uint8_t verify_mode = 0;
  std::string machine_digest;  // string[20]
  std::uint8_t protection = 0;
  std::uint8_t bind = 0;
};
Bytes BuildProfileChange(const TProfileChange& m);
std::optional<TProfileChange> ReadProfileChange(std::span<const std::uint8_t> message);

// 0x30015.
Bytes BuildProfileChangeReply(std::uint8_t result);
std::optional<std::uint8_t> ReadProfileChangeReply(std::span<const std::uint8_t> message);

// 0x50022. The text UTF-8.
struct TBroadcast {
  std::uint8_t kind = 0;
  std::string text;  // string[255]
};
Bytes BuildBroadcast(const TBroadcast& m);
std::optional<TBroadcast> ReadBroadcast(std::span<const std::uint8_t> message);

// 0x30022, one layout both ways: the request leaves the result zero, the reply the password empty.
struct TClearUser {
  std::uint8_t result = 0;
  std::uint32_t user_code = 0;
  std::string password_digest;  // string[20], as it travels
  std::uint8_t delete_all = 0;
};
Bytes BuildClearUser(const TClearUser& m);
std::optional<TClearUser> ReadClearUser(std::span<const std::uint8_t> message);

// 0x30023 request. The fields of other steps are empty; the digests and the identity number as they
// travel.
struct TRecoveryRequest {
  std::uint8_t step = 0;
  std::uint32_t user_code = 0;
  std::string answer_digest;        // string[20], step 2
  std::string id_number;            // string[40], step 1
  std::string new_password_digest;  // string[20], step 3
};
Bytes BuildRecoveryRequest(const TRecoveryRequest& m);
std::optional<TRecoveryRequest> ReadRecoveryRequest(std::span<const std::uint8_t> message);

// 0x30023 reply: the protection question only after step 1 passed.
struct TRecoveryReply {
  std::uint8_t result = 0;
  std::uint8_t step = 0;
  std::string question;  // string[104]
};
Bytes BuildRecoveryReply(const TRecoveryReply& m);
std::optional<TRecoveryReply> ReadRecoveryReply(std::span<const std::uint8_t> message);

}  // namespace kiv::proto
