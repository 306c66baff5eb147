// The main program's readers of server messages and the typed readers of the login, home and
// friend messages: any bytes, any length, never read past the end.
#include <cstddef>
#include <cstdint>

#include "base/text_checks.h"
#include "base/wire.h"
#include "ma_records.h"
#include "protocol/friends.h"
#include "protocol/home.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const TLoginReply reply = ReadLoginReply(data, size);
  (void)LoginFailureText(reply.result);
  for (std::uint32_t code : {kMsgServerParams, kMsgKickOut, kMsgOwnProfile, kMsgProfileChangeResult,
                             kMsgBroadcast, kMsgBalance, kMsgLevelUp, kMsgTransferResult}) {
    const TReceivedRecord record(data, size, DeclaredLength(code));
    (void)record->u32(record->size() - 4);
    if (code == kMsgBroadcast) {
      TWebPageNotice page;
      (void)ParseWebPageNotice(CheckStr2(record->text(9, 255)), page);
    }
    if (code == kMsgOwnProfile) (void)IntroductionFromWire(record->text(proto::profile::kIntroduction, 255));
  }
  // The typed readers, each given the bytes under its own code so that it reads past the check.
  const std::span<const std::uint8_t> input(data, size);
  for (std::uint32_t code : {proto::kLoginRequest, proto::kLoginReply, proto::kForcedSignOut, proto::kUserState,
                             proto::kProfileRequest, proto::kBalanceChanged, proto::kTransfer,
                             proto::kTransferReply, friend_wire::kAddFriend, friend_wire::kConnect,
                             friend_wire::kInvite, friend_wire::kPhotoRequest, friend_wire::kGroupOperation,
                             friend_wire::kPhoto}) {
    Bytes message(input.begin(), input.end());
    if (message.size() >= 4) StoreU32(message.data(), code);
    (void)proto::ReadLoginRequest(message);
    (void)proto::ReadLoginReply(message);
    (void)proto::ReadForcedSignOut(message);
    (void)proto::ReadUserState(message);
    (void)proto::ReadProfileRequest(message);
    (void)proto::ReadBalance(message);
    (void)proto::ReadTransfer(message);
    (void)proto::ReadTransferReply(message);
    (void)friend_wire::ReadAddFriend(message);
    (void)friend_wire::ReadConnect(message);
    (void)friend_wire::ReadInvite(message);
    (void)friend_wire::ReadPhotoRequest(message);
    (void)friend_wire::ReadGroupOperation(message);
    if (auto photo = friend_wire::ReadPhoto(message))
      if (photo->bytes.size() + friend_wire::photo::kHeaderSize != message.size()) __builtin_trap();
  }
  proto::TServerParameters params;
  params.Assign(input);
  (void)params.u32(size % 460);
  return 0;
}
