#include "ma_records.h"

#include <algorithm>
#include <cstring>

#include "base/text_checks.h"

namespace kiv {

std::size_t DeclaredLength(std::uint32_t code) {
  switch (code) {
    case kMsgServerParams:
      return proto::params::kSize;
    case kMsgLoginReply:
      return proto::login_reply::kSize;
    case kMsgKickOut:
      return proto::kick::kSize;
    case kMsgOwnProfile:
      return proto::profile::kSize;
    case kMsgProfileChangeResult:
      return proto::profile_change_reply::kSize;
    case kMsgClearUser:
      return proto::clear_user::kSize;
    case kMsgRecovery:
      return proto::recovery::kSize;
    case kMsgBroadcast:
      return proto::broadcast::kSize;
    case kMsgBalance:
    case kMsgLevelUp:
      return proto::balance::kSize;
    case kMsgTransferResult:
      return proto::transfer_reply::kSize;
    default:
      return 0;
  }
}

TReceivedRecord::TReceivedRecord(const void* data, std::size_t size, std::size_t declared)
    : bytes_(declared, 0) {
  const std::size_t copied = std::min(size, declared);
  if (copied > 0 && data != nullptr) std::memcpy(bytes_.data(), data, copied);
  reader_ = RecordReader(bytes_.data(), bytes_.size());
}

Bytes BuildLoginRequest(std::uint32_t user_code, std::string_view password, std::uint8_t state,
                        std::uint8_t camera, std::string_view machine_id) {
  return proto::BuildLoginRequest(
      {user_code, MD5(password, 2), state, camera, MD5(machine_id, 4), MD5(machine_id, 1)});
}

TLoginReply ReadLoginReply(const void* data, std::size_t size) {
  // Missing bytes read as zero: the record is padded to its length, and the code is the reply's.
  TReceivedRecord record(data, size, kLoginReplySize);
  Bytes bytes(record->bytes(0, kLoginReplySize).begin(), record->bytes(0, kLoginReplySize).end());
  StoreU32(bytes.data(), kMsgLoginReply);
  return proto::ReadLoginReply(bytes).value_or(TLoginReply{});
}

std::string LoginFailureText(std::uint8_t result) {
  switch (result) {
    case kLoginDataError:
      return "登录失败，处理用户数据出错。";
    case kLoginWrongPassword:
      return "登录失败，用户名或密码不正确。";
    case kLoginUnreachable:
      return "登录失败，无法连接到服务器。";
    case kLoginTooManyUsers:
      return "登录失败，系统超出最大用户数。";
    case kLoginMaintenance:
      return "登录失败，系统正在维护中，请稍后重试。";
    default:
      return {};
  }
}

Bytes BuildOwnState(std::uint32_t own_code, std::uint8_t state, std::uint8_t camera) {
  // To the server (target 0): an empty signature, reply-wanted 0, the rest zero.
  return proto::BuildUserState({0, state, 0, camera, own_code});
}

Bytes BuildOwnProfileRequest(std::uint32_t own_code) {
  return proto::BuildProfileRequest({own_code, own_code, proto::profile_request::kPurposeOwn});
}

Bytes BuildProfileChange(const TProfileChange& c) {
  namespace pc = proto::profile_change;
  RecordWriter w(kProfileChangeSize);
  const bool protection = !c.question.empty();
  w.u32(0, kMsgProfileChange)
      .u32(pc::kUserCode, c.own_code)
      .text(pc::kNickname, 40, c.nickname)
      .u8(pc::kSex, c.sex)
      .u8(pc::kAge, c.age)
      .u8(pc::kFace, c.face)
      .text(pc::kEmail, 40, c.email)
      .gbk(pc::kPassword, pc::kDigestLen, c.password_digest)
      .gbk(pc::kNewPassword, pc::kDigestLen, c.new_password_digest)
      .gbk(pc::kPayPassword, pc::kDigestLen, c.pay_password_digest)
      .gbk(pc::kNewPayPassword, pc::kDigestLen, c.new_pay_password_digest)
      .text(pc::kPhone, 20, c.telephone)
      .text(pc::kOccupation, 20, c.occupation)
      .text(pc::kAddress, 60, c.address)
      .text(pc::kProvince, 20, c.province)
      .text(pc::kCity, 20, c.city)
      .text(pc::kQuestion, 20, protection ? c.question : std::string())
      .gbk(pc::kAnswer, 20, protection ? c.answer_digest : std::string())
      .text(pc::kIdNumber, 40, protection ? c.identity_number : std::string())
      .text(pc::kIntroduction, 255, IntroductionToWire(c.introduction))
      .u8(pc::kVerifyMode, c.verify_mode)
      .gbk(pc::kMachine, 20, c.machine_digest)
      .u8(pc::kProtection, c.ask_protection)
      .u8(pc::kBind, c.bind_computer);
  return w.take();
}

Bytes BuildClearUser(std::uint32_t user_code, std::string_view password) {
  namespace cu = proto::clear_user;
  RecordWriter w(kClearUserSize);
  w.u32(0, kMsgClearUser)
      .u8(cu::kResult, 0)
      .u32(cu::kUserCode, user_code)
      .gbk(cu::kPassword, proto::kShortDigestLen, MD5(password, 2))
      .u8(cu::kDeleteAll, 1);
  return w.take();
}

Bytes BuildRecovery(std::uint8_t step, std::uint32_t user_code, std::string_view identity_number,
                    std::string_view answer, std::string_view new_password) {
  namespace rc = proto::recovery;
  RecordWriter w(kRecoverySize);
  w.u32(0, kMsgRecovery).u8(rc::kResult, 0).u8(rc::kStep, step).u32(rc::kUserCode, user_code);
  if (step == rc::kStepAnswer) w.gbk(rc::kAnswer, proto::kShortDigestLen, MD5(answer, 2));
  if (step == rc::kStepIdentity) w.text(rc::kIdNumber, 40, identity_number);
  if (step == rc::kStepNewPassword) w.gbk(rc::kNewPassword, proto::kShortDigestLen, MD5(new_password, 2));
  return w.take();
}

Bytes BuildTransfer(std::uint32_t recipient, std::uint32_t own_code, std::uint32_t amount,
                    std::string_view password, std::string_view pay_password, std::string_view machine_id) {
  return proto::BuildTransfer({recipient, own_code, amount, MD5(password, 2),
                               pay_password.empty() ? std::string() : MD5(pay_password, 2), MD5(machine_id, 4)});
}

namespace {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool ParsePositive(const std::string& field, int& value) {
  if (field.empty() || field.size() > 6) return false;
  int v = 0;
  for (char ch : field) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v <= 0) return false;
  value = v;
  return true;
}

}  // namespace

std::string IntroductionFromWire(std::string_view text) { return ReplaceAll(text, "#13#10", "\r\n"); }
std::string IntroductionToWire(std::string_view text) { return ReplaceAll(text, "\r\n", "#13#10"); }

bool ParseWebPageNotice(std::string_view text, TWebPageNotice& page) {
  TWebPageNotice parsed;
  if (!ParsePositive(GetStr(0, text, '!'), parsed.width) ||
      !ParsePositive(GetStr(1, text, '!'), parsed.height))
    return false;
  parsed.caption = GetStr(2, text, '!');
  parsed.url = GetStr(3, text, '!');
  if (parsed.url.empty()) return false;
  page = std::move(parsed);
  return true;
}

}  // namespace kiv
