#include "protocol/home.h"

namespace kiv::proto {

namespace {

// A reader over a message that holds at least `size` bytes and starts with `code`; nothing else.
std::optional<RecordReader> Open(std::span<const std::uint8_t> message, std::uint32_t code, std::size_t size) {
  RecordReader r(message);
  if (!r.has(0, size) || r.u32(0) != code) return std::nullopt;
  return r;
}

}  // namespace

Bytes BuildLoginRequest(const TLoginRequest& m) {
  RecordWriter w(login::kSize);
  w.u32(0, kLoginRequest)
      .u32(login::kUserCode, m.user_code)
      .gbk(login::kPassword, login::kPasswordLen, m.password_digest)
      .u8(login::kState, m.state)
      .u8(login::kCamera, m.camera)
      .gbk(login::kMachineA, login::kMachineALen, m.machine_a)
      .gbk(login::kMachineB, login::kMachineBLen, m.machine_b);
  return w.take();
}

std::optional<TLoginRequest> ReadLoginRequest(std::span<const std::uint8_t> message) {
  auto r = Open(message, kLoginRequest, login::kSize);
  if (!r) return std::nullopt;
  TLoginRequest m;
  m.user_code = r->u32(login::kUserCode);
  m.password_digest = r->gbk(login::kPassword, login::kPasswordLen);
  m.state = r->u8(login::kState);
  m.camera = r->u8(login::kCamera);
  m.machine_a = r->gbk(login::kMachineA, login::kMachineALen);
  m.machine_b = r->gbk(login::kMachineB, login::kMachineBLen);
  return m;
}

Bytes BuildLoginReply(const TLoginReply& m) {
  namespace lr = login_reply;
  RecordWriter w(lr::kSize);
  w.u32(0, kLoginReply)
      .u32(lr::kUserCode, m.user_code)
      .u8(lr::kResult, m.result)
      .text(lr::kNickname, 40, m.nickname)
      .u32(lr::kMoney, m.money)
      .u8(lr::kFace, m.face)
      .address(lr::kOwnAddress, m.own)
      .u32(lr::kLevelPoints, m.level_points)
      .u8(lr::kUserType, m.user_type)
      .i32(lr::kLatestVersion, m.latest_version)
      .u8(lr::kUpdateMode, m.update_mode)
      .address(lr::kHomeServer, m.home)
      .address(lr::kLobbyServer, m.lobby)
      .address(lr::kFourthServer, m.fourth)
      .address(lr::kUpdateServer, m.update)
      .u8(lr::kSex, m.sex);
  return w.take();
}

std::optional<TLoginReply> ReadLoginReply(std::span<const std::uint8_t> message) {
  namespace lr = login_reply;
  auto r = Open(message, kLoginReply, lr::kSize);
  if (!r) return std::nullopt;
  TLoginReply m;
  m.user_code = r->u32(lr::kUserCode);
  m.result = r->u8(lr::kResult);
  m.nickname = r->text(lr::kNickname, 40);
  m.money = r->u32(lr::kMoney);
  m.face = r->u8(lr::kFace);
  m.own = r->address(lr::kOwnAddress);
  m.level_points = r->u32(lr::kLevelPoints);
  m.user_type = r->u8(lr::kUserType);
  m.latest_version = r->i32(lr::kLatestVersion);
  m.update_mode = r->u8(lr::kUpdateMode);
  m.home = r->address(lr::kHomeServer);
  m.lobby = r->address(lr::kLobbyServer);
  m.fourth = r->address(lr::kFourthServer);
  m.update = r->address(lr::kUpdateServer);
  m.sex = r->u8(lr::kSex);
  return m;
}

Bytes BuildForcedSignOut(const TForcedSignOut& m) {
  RecordWriter w(kick::kSize);
  w.u32(0, kForcedSignOut).u8(kick::kKind, m.kind).u32(kick::kUserCode, m.user_code);
  return w.take();
}

std::optional<TForcedSignOut> ReadForcedSignOut(std::span<const std::uint8_t> message) {
  auto r = Open(message, kForcedSignOut, kick::kSize);
  if (!r) return std::nullopt;
  return TForcedSignOut{r->u8(kick::kKind), r->u32(kick::kUserCode)};
}

Bytes BuildUserState(const TUserState& m) {
  namespace us = user_state;
  RecordWriter w(us::kSize);
  w.u32(0, kUserState)
      .u32(us::kTarget, m.target)
      .u8(us::kState, m.state)
      .u8(us::kUserType, m.user_type)
      .u8(us::kCamera, m.camera)
      .u32(us::kUserCode, m.user_code);
  return w.take();
}

std::optional<TUserState> ReadUserState(std::span<const std::uint8_t> message) {
  namespace us = user_state;
  auto r = Open(message, kUserState, us::kSize);
  if (!r) return std::nullopt;
  return TUserState{r->u32(us::kTarget), r->u8(us::kState), r->u8(us::kUserType), r->u8(us::kCamera),
                    r->u32(us::kUserCode)};
}

Bytes BuildProfileRequest(const TProfileRequest& m) {
  namespace pr = profile_request;
  RecordWriter w(pr::kSize);
  w.u32(0, kProfileRequest).u32(pr::kSubject, m.subject).u32(pr::kRequester, m.requester).u8(pr::kPurpose, m.purpose);
  return w.take();
}

std::optional<TProfileRequest> ReadProfileRequest(std::span<const std::uint8_t> message) {
  namespace pr = profile_request;
  auto r = Open(message, kProfileRequest, pr::kSize);
  if (!r) return std::nullopt;
  return TProfileRequest{r->u32(pr::kSubject), r->u32(pr::kRequester), r->u8(pr::kPurpose)};
}

Bytes BuildBalance(const TBalance& m) {
  RecordWriter w(balance::kSize);
  w.u32(0, m.code).u32(balance::kUserCode, m.user_code).u32(balance::kMoney, m.money);
  return w.take();
}

std::optional<TBalance> ReadBalance(std::span<const std::uint8_t> message) {
  RecordReader r(message);
  if (!r.has(0, balance::kSize) || (r.u32(0) != kBalanceChanged && r.u32(0) != kLevelUp)) return std::nullopt;
  return TBalance{r.u32(0), r.u32(balance::kUserCode), r.u32(balance::kMoney)};
}

Bytes BuildTransfer(const TTransfer& m) {
  RecordWriter w(transfer::kSize);
  w.u32(0, kTransfer)
      .u32(transfer::kRecipient, m.recipient)
      .u32(transfer::kUserCode, m.user_code)
      .u32(transfer::kAmount, m.amount)
      .gbk(transfer::kPassword, kShortDigestLen, m.password_digest)
      .gbk(transfer::kPayPassword, kShortDigestLen, m.pay_password_digest)
      .gbk(transfer::kMachine, kShortDigestLen, m.machine_digest);
  return w.take();
}

std::optional<TTransfer> ReadTransfer(std::span<const std::uint8_t> message) {
  auto r = Open(message, kTransfer, transfer::kSize);
  if (!r) return std::nullopt;
  TTransfer m;
  m.recipient = r->u32(transfer::kRecipient);
  m.user_code = r->u32(transfer::kUserCode);
  m.amount = r->u32(transfer::kAmount);
  m.password_digest = r->gbk(transfer::kPassword, kShortDigestLen);
  m.pay_password_digest = r->gbk(transfer::kPayPassword, kShortDigestLen);
  m.machine_digest = r->gbk(transfer::kMachine, kShortDigestLen);
  return m;
}

Bytes BuildTransferReply(std::uint8_t result) {
  RecordWriter w(transfer_reply::kSize);
  w.u32(0, kTransferReply).u8(transfer_reply::kResult, result);
  return w.take();
}

std::optional<std::uint8_t> ReadTransferReply(std::span<const std::uint8_t> message) {
  auto r = Open(message, kTransferReply, transfer_reply::kSize);
  if (!r) return std::nullopt;
  return r->u8(transfer_reply::kResult);
}

}  // namespace kiv::proto
