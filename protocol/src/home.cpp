#include "protocol/home.h"

#include "open_message.h"

namespace kiv::proto {

using protocol_detail::OpenMessage;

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
  auto r = OpenMessage(message, kLoginRequest, login::kSize);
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
  auto r = OpenMessage(message, kLoginReply, lr::kSize);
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
  auto r = OpenMessage(message, kForcedSignOut, kick::kSize);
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
  auto r = OpenMessage(message, kUserState, us::kSize);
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
  auto r = OpenMessage(message, kProfileRequest, pr::kSize);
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
  auto r = OpenMessage(message, kTransfer, transfer::kSize);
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
  auto r = OpenMessage(message, kTransferReply, transfer_reply::kSize);
  if (!r) return std::nullopt;
  return r->u8(transfer_reply::kResult);
}

Bytes BuildProfile(const TProfile& m) {
  namespace p = profile;
  RecordWriter w(p::kSize);
  w.u32(0, kProfileReply).u32(p::kRequester, m.requester).u32(p::kSubject, m.subject).u8(p::kPurpose, m.purpose);
  w.text(p::kNickname, 40, m.nickname).u8(p::kSex, m.sex).u8(p::kAge, m.age).u8(p::kFace, m.face);
  w.text(p::kEmail, 40, m.email).text(p::kPhone, 20, m.phone).text(p::kOccupation, 20, m.occupation);
  w.text(p::kAddress, 60, m.address).text(p::kProvince, 20, m.province).text(p::kCity, 20, m.city);
  w.address(p::kOwnAddress, m.own).u8(p::kState, m.state).u8(p::kCamera, m.camera);
  w.u32(p::kLevelPoints, m.level_points).u32(p::kExperience, m.experience).u32(p::kNextExperience, m.next_experience);
  w.text(p::kIntroduction, 255, m.introduction).u8(p::kVerifyMode, m.verify_mode);
  w.address(p::kServer, m.server).u8(p::kUserType, m.user_type).u16(p::kExtra, m.extra);
  w.u8(p::kBind, m.bind).u32(p::kMoney, m.money);
  return w.take();
}

std::optional<TProfile> ReadProfile(std::span<const std::uint8_t> message) {
  namespace p = profile;
  auto r = OpenMessage(message, kProfileReply, p::kSize);
  if (!r) return std::nullopt;
  TProfile m;
  m.requester = r->u32(p::kRequester);
  m.subject = r->u32(p::kSubject);
  m.purpose = r->u8(p::kPurpose);
  m.nickname = r->text(p::kNickname, 40);
  m.sex = r->u8(p::kSex);
  m.age = r->u8(p::kAge);
  m.face = r->u8(p::kFace);
  m.email = r->text(p::kEmail, 40);
  m.phone = r->text(p::kPhone, 20);
  m.occupation = r->text(p::kOccupation, 20);
  m.address = r->text(p::kAddress, 60);
  m.province = r->text(p::kProvince, 20);
  m.city = r->text(p::kCity, 20);
  m.own = r->address(p::kOwnAddress);
  m.state = r->u8(p::kState);
  m.camera = r->u8(p::kCamera);
  m.level_points = r->u32(p::kLevelPoints);
  m.experience = r->u32(p::kExperience);
  m.next_experience = r->u32(p::kNextExperience);
  m.introduction = r->text(p::kIntroduction, 255);
  m.verify_mode = r->u8(p::kVerifyMode);
  m.server = r->address(p::kServer);
  m.user_type = r->u8(p::kUserType);
  m.extra = r->u16(p::kExtra);
  m.bind = r->u8(p::kBind);
  m.money = r->u32(p::kMoney);
  return m;
}

Bytes BuildProfileChange(const TProfileChange& m) {
  namespace pc = profile_change;
  RecordWriter w(pc::kSize);
  w.u32(0, kProfileChange).u32(pc::kUserCode, m.user_code).text(pc::kNickname, 40, m.nickname);
  w.u8(pc::kSex, m.sex).u8(pc::kAge, m.age).u8(pc::kFace, m.face).text(pc::kEmail, 40, m.email);
  w.gbk(pc::kPassword, pc::kDigestLen, m.password_digest)
      .gbk(pc::kNewPassword, pc::kDigestLen, m.new_password_digest)
      .gbk(pc::kPayPassword, pc::kDigestLen, m.pay_password_digest)
      .gbk(pc::kNewPayPassword, pc::kDigestLen, m.new_pay_password_digest);
  w.text(pc::kPhone, 20, m.phone).text(pc::kOccupation, 20, m.occupation).text(pc::kAddress, 60, m.address);
  w.text(pc::kProvince, 20, m.province).text(pc::kCity, 20, m.city).text(pc::kQuestion, 20, m.question);
  w.gbk(pc::kAnswer, kShortDigestLen, m.answer_digest).gbk(pc::kIdNumber, 40, m.id_number);
  w.text(pc::kIntroduction, 255, m.introduction).u8(pc::kVerifyMode, m.verify_mode);
  w.gbk(pc::kMachine, kShortDigestLen, m.machine_digest).u8(pc::kProtection, m.protection).u8(pc::kBind, m.bind);
  return w.take();
}

std::optional<TProfileChange> ReadProfileChange(std::span<const std::uint8_t> message) {
  namespace pc = profile_change;
  auto r = OpenMessage(message, kProfileChange, pc::kSize);
  if (!r) return std::nullopt;
  TProfileChange m;
  m.user_code = r->u32(pc::kUserCode);
  m.nickname = r->text(pc::kNickname, 40);
  m.sex = r->u8(pc::kSex);
  m.age = r->u8(pc::kAge);
  m.face = r->u8(pc::kFace);
  m.email = r->text(pc::kEmail, 40);
  m.password_digest = r->gbk(pc::kPassword, pc::kDigestLen);
  m.new_password_digest = r->gbk(pc::kNewPassword, pc::kDigestLen);
  m.pay_password_digest = r->gbk(pc::kPayPassword, pc::kDigestLen);
  m.new_pay_password_digest = r->gbk(pc::kNewPayPassword, pc::kDigestLen);
  m.phone = r->text(pc::kPhone, 20);
  m.occupation = r->text(pc::kOccupation, 20);
  m.address = r->text(pc::kAddress, 60);
  m.province = r->text(pc::kProvince, 20);
  m.city = r->text(pc::kCity, 20);
  m.question = r->text(pc::kQuestion, 20);
  m.answer_digest = r->gbk(pc::kAnswer, kShortDigestLen);
  m.id_number = r->gbk(pc::kIdNumber, 40);
  m.introduction = r->text(pc::kIntroduction, 255);
  m.verify_mode = r->u8(pc::kVerifyMode);
  m.machine_digest = r->gbk(pc::kMachine, kShortDigestLen);
  m.protection = r->u8(pc::kProtection);
  m.bind = r->u8(pc::kBind);
  return m;
}

Bytes BuildProfileChangeReply(std::uint8_t result) {
  RecordWriter w(profile_change_reply::kSize);
  w.u32(0, kProfileChangeReply).u8(profile_change_reply::kResult, result);
  return w.take();
}

std::optional<std::uint8_t> ReadProfileChangeReply(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kProfileChangeReply, profile_change_reply::kSize);
  if (!r) return std::nullopt;
  return r->u8(profile_change_reply::kResult);
}

Bytes BuildBroadcast(const TBroadcast& m) {
  RecordWriter w(broadcast::kSize);
  w.u32(0, kBroadcast).u8(broadcast::kKind, m.kind).text(broadcast::kText, 255, m.text);
  return w.take();
}

std::optional<TBroadcast> ReadBroadcast(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kBroadcast, broadcast::kSize);
  if (!r) return std::nullopt;
  return TBroadcast{r->u8(broadcast::kKind), r->text(broadcast::kText, 255)};
}

Bytes BuildClearUser(const TClearUser& m) {
  RecordWriter w(clear_user::kSize);
  w.u32(0, kClearUser)
      .u8(clear_user::kResult, m.result)
      .u32(clear_user::kUserCode, m.user_code)
      .gbk(clear_user::kPassword, kShortDigestLen, m.password_digest)
      .u8(clear_user::kDeleteAll, m.delete_all);
  return w.take();
}

std::optional<TClearUser> ReadClearUser(std::span<const std::uint8_t> message) {
  auto r = OpenMessage(message, kClearUser, clear_user::kSize);
  if (!r) return std::nullopt;
  return TClearUser{r->u8(clear_user::kResult), r->u32(clear_user::kUserCode),
                    r->gbk(clear_user::kPassword, kShortDigestLen), r->u8(clear_user::kDeleteAll)};
}

Bytes BuildRecoveryRequest(const TRecoveryRequest& m) {
  namespace rc = recovery;
  RecordWriter w(rc::kSize);
  w.u32(0, kRecovery)
      .u8(rc::kStep, m.step)
      .u32(rc::kUserCode, m.user_code)
      .gbk(rc::kAnswer, kShortDigestLen, m.answer_digest)
      .gbk(rc::kIdNumber, 40, m.id_number)
      .gbk(rc::kNewPassword, kShortDigestLen, m.new_password_digest);
  return w.take();
}

std::optional<TRecoveryRequest> ReadRecoveryRequest(std::span<const std::uint8_t> message) {
  namespace rc = recovery;
  auto r = OpenMessage(message, kRecovery, rc::kSize);
  if (!r) return std::nullopt;
  return TRecoveryRequest{r->u8(rc::kStep), r->u32(rc::kUserCode), r->gbk(rc::kAnswer, kShortDigestLen),
                          r->gbk(rc::kIdNumber, 40), r->gbk(rc::kNewPassword, kShortDigestLen)};
}

Bytes BuildRecoveryReply(const TRecoveryReply& m) {
  namespace rc = recovery;
  RecordWriter w(rc::kSize);
  w.u32(0, kRecovery).u8(rc::kResult, m.result).u8(rc::kStep, m.step).text(rc::kText, rc::kTextLen, m.question);
  return w.take();
}

std::optional<TRecoveryReply> ReadRecoveryReply(std::span<const std::uint8_t> message) {
  namespace rc = recovery;
  auto r = OpenMessage(message, kRecovery, rc::kSize);
  if (!r) return std::nullopt;
  return TRecoveryReply{r->u8(rc::kResult), r->u8(rc::kStep), r->text(rc::kText, rc::kTextLen)};
}

}  // namespace kiv::proto
