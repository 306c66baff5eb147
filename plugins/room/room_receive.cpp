// The room's messages: each is read whole by its typed reader (nothing for a message shorter than it
// claims) before anything changes. Room-wide messages come only from the room server's connection.
#include <QDateTime>
#include <QPointer>
#include <cmath>

#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room_lobby.h"
#include "room_manager.h"
#include "room_rules.h"
#include "room_view.h"
#include "udp_interface.h"

namespace kiv::room {

namespace lw = lobby_wire;
namespace rw = room_wire;

namespace {

constexpr double kExpiryWarningDays = 10.0;

// Days from a day-count date (days since 30 December 1899, local time) to now.
double DaysSince(double day_count) {
  static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  constexpr double kMsPerDay = 86400000.0;
  return static_cast<double>(epoch.msecsTo(QDateTime::currentDateTime())) / kMsPerDay - day_count;
}

// The text of a refused enter that only tells the user; null for results this client does not know.
const char* EnterFailure(std::uint8_t result) {
  switch (result) {
    case 3:
      return "聊天室进入密码错误。";
    case 4:
      return "处理用户数据时发生错误。";
    case 5:
      return "聊天室已经关闭。";
    case 6:
      return "你已经被聊天室管理员列入黑名单。";
    default:
      return nullptr;
  }
}

constexpr std::uint8_t kEnterFull = 2;

}  // namespace

void TManager::OnDataRecive(std::uint16_t remote, const std::uint8_t* data, std::uint32_t size) {
  if (!ready_ || !data) return;
  const std::optional<std::uint32_t> code = ReadMessageCode(data, size);
  if (!code) return;
  const std::span<const std::uint8_t> message(data, size);
  try {
    if (servers_.IsRoomServer(remote)) {
      DealRoomMessage(*code, message);
    } else if (*code == lw::kEnterReply) {
      if (std::optional<lw::TEnterReply> answer = lobby_query_.Answer(remote, message))
        DealLobbyAnswer(*answer);
    } else if (!servers_.Holds(remote)) {
      DealDirectMessage(remote, *code, message);
    }
  } catch (...) {
  }
}

void TManager::DealRoomMessage(std::uint32_t code, std::span<const std::uint8_t> message) {
  switch (code) {
    case rw::kEnterReply:
      DealEnterRoom(message);
      break;
    case rw::kMemberList:
      DealRoomMemberList(message);
      break;
    case rw::kMemberEnterLeave:
      DealUserEnterQuitRoom(message);
      break;
    case rw::kMemberState:
      DealMemberState(message);
      break;
    case rw::kSystemMessage:
      DealServerMessage(message);
      break;
    case rw::kRoomChanged:
      DealRoomChanged(message);
      break;
    case rw::kRoomSetup:
      DealRoomSetup(message);
      break;
    default:
      break;
  }
}

// Over a member's own connection only the hello counts, from the member whose address and port that
// connection has, to this user.
void TManager::DealDirectMessage(std::uint16_t remote, std::uint32_t code,
                                 std::span<const std::uint8_t> message) {
  if (code != rw::kMemberState) return;
  const std::optional<rw::TMemberState> m = rw::ReadMemberState(message);
  if (!m || m->kind != static_cast<std::uint8_t>(rw::TStateKind::kHello) || !room_ ||
      m->room != room_->RoomID)
    return;
  if (m->target != MyCode() || m->operator_code == MyCode() || !Me()) return;
  TMember* sender = members_.Find(m->operator_code);
  if (!sender) return;
  char ip[21] = {};
  std::uint16_t port = 0;
  if (!UDPGetRemoteAdd(remote, ip, sizeof ip - 1, &port) || sender->address != WireAddress{ip, port}) return;
  sender->direct = remote;
}

void TManager::DealEnterRoom(std::span<const std::uint8_t> message) {
  const std::optional<rw::TEnterReply> m = rw::ReadEnterReply(message);
  if (!m || m->room != hand_over_.RoomID) return;
  if (m->result == 0) {
    Entered(*m);
    return;
  }
  const char* failure = EnterFailure(m->result);
  if (m->result != kEnterFull && !failure) return;
  GlobalManager->HideHintForm();
  leaving_ = true;
  if (failure) {
    GlobalManager->ShowMessage(QString::fromUtf8(failure));
  } else {
    QPointer<TManager> alive(this);
    const bool upgrade = GlobalManager->ShowMessage(
                             QStringLiteral("聊天室已经满员，升级到会员用户即可进入满人聊天室，是否升级？"),
                             kMessageQuestion) == 1;
    if (!alive) return;
    if (upgrade && PluginManager && PluginManager->ExeDealMessage)
      PluginManager->ExeDealMessage(kMsgOpenMallPage, nullptr, 0);
  }
  AsynFunction(kActionStop, kDeferredMs);
}

void TManager::Entered(const rw::TEnterReply& reply) {
  GlobalManager->ShowHintForm(QStringLiteral("正在读取聊天室用户列表..."));
  TRoomInfo room{};
  room.RoomID = reply.room;
  room.RoomName.SetText(reply.name);
  room.MaxSpeaker = reply.max_speakers;
  room.Description.SetText(reply.description);
  room.RoomKind = reply.room_kind;
  room.WarningLevel = reply.warning_level;
  room.RentStart = reply.rent_start;
  room.OpenDays = reply.open_days;
  room.MasterCode = reply.owner;
  room.OpenFlag = reply.open_flag;
  room.ParkingSpaces = reply.parking_spaces;
  room_ = room;
  const std::string caption =
      "聊天室大厅 ->" + room.RoomName.Text() + "[" + std::to_string(room.RoomID) + "]";
  std::vector<char> text(caption.begin(), caption.end());
  text.push_back('\0');
  QPointer<TManager> alive(this);
  PluginManager->DealMessage(room_lobby_messages::kPlugin, room_lobby_messages::kMsgRoomTabShown, text.data(),
                             static_cast<std::uint32_t>(text.size()));
  if (!alive) return;
  if (!view_->Built()) {
    displays_.assign(static_cast<std::size_t>(MicrophoneCount(room.RoomKind)), 0);
    view_->Build();
  }
  view_->RoomChanged();
  servers_.Send(TServer::kData, EnterRequest({}));
  if (room.MasterCode == MyCode() && room.OpenDays - DaysSince(room.RentStart) < kExpiryWarningDays)
    GlobalManager->ShowMessage(QStringLiteral("房间快要到期，请您尽快续费"));
}

void TManager::DealRoomMemberList(std::span<const std::uint8_t> message) {
  const std::optional<rw::TMemberList> m = rw::ReadMemberList(message);
  if (m && view_->Built()) {
    for (const rw::TMemberEntry& entry : m->members) {
      if (members_.Find(entry.user)) continue;
      TMember* member = AddMemberToRoom(MakeMember(entry));
      if (member && IsSmallRoom(RoomKind()) && member->UserCode() != MyCode())
        ConnectMember(*member, options_.list_connect_delay_ms);
    }
    view_->ShowWindows();
    view_->OwnStateChanged();
  }
  GlobalManager->HideHintForm();
}

void TManager::DealUserEnterQuitRoom(std::span<const std::uint8_t> message) {
  const std::optional<rw::TMemberEnterLeave> m = rw::ReadMemberEnterLeave(message);
  if (!m || !view_->Built()) return;
  const bool quiet = GlobalManager->SetupInfo.RoomHideEnterLeave != 0;
  const std::uint32_t code = m->member.user;
  if (!m->entered) {
    // My own departure is my own doing: the room server has no say in it.
    if (code != MyCode() && members_.Find(code)) DelMemberFromRoom(code, !quiet);
    return;
  }
  if (members_.Find(code)) return;
  std::unique_ptr<TMember> member = MakeMember(m->member);
  member->phrase = m->phrase;
  TMember* added = AddMemberToRoom(std::move(member));
  if (!added) return;
  if (!quiet && !Hidden(*added)) ShowNotice(EntranceNotice(*added, false));
  if (IsSmallRoom(RoomKind()) && code != MyCode()) ConnectMember(*added, options_.arrival_connect_delay_ms);
}

void TManager::DealServerMessage(std::span<const std::uint8_t> message) {
  const std::optional<std::string> text = rw::ReadSystemMessage(message);
  if (!text || !view_->Built()) return;
  TNotice notice{TPane::kPrivate, kServerColour, {}};
  ShowNotice(notice.Bold("【系统消息】: ").Text(*text));
}

void TManager::DealRoomChanged(std::span<const std::uint8_t> message) {
  const std::optional<rw::TRoomChanged> m = rw::ReadRoomChanged(message);
  if (!m || !view_->Built() || !room_ || m->room != room_->RoomID) return;
  auto changed = [this](const char* text) {
    ShowNotice(TNotice{TPane::kPrivate, kNoticeColour, {}}.Text(text));
  };
  if (room_->RoomName.Text() != m->name) {
    room_->RoomName.SetText(m->name);
    changed("聊天室名称被修改。");
  }
  if (room_->MaxSpeaker != m->max_speakers) {
    room_->MaxSpeaker = m->max_speakers;
    changed("聊天室最大发言数量被修改。");
  }
  if (room_->Description.Text() != m->description) {
    room_->Description.SetText(m->description);
    changed("聊天室说明被修改。");
  }
  if (room_->OpenFlag != m->open_flag) {
    room_->OpenFlag = m->open_flag;
    changed(m->open_flag == lw::kRoomOpen ? "聊天室被开放。" : "聊天室被关闭。");
  }
  if (room_->WarningLevel != m->warning_level) {
    room_->WarningLevel = m->warning_level;
    changed("聊天室被系统管理员警告。");
  }
  view_->RoomChanged();
}

void TManager::DealRoomSetup(std::span<const std::uint8_t> message) {
  const std::optional<lw::TRoomSetup> m = lw::ReadRoomSetup(message);
  if (!m || m->type != 1 || !view_->Built() || (room_ && m->room != room_->RoomID)) return;
  view_->ShowWindows();
  ShowNotice(
      TNotice{}.Text(APPNAME +
                     "提醒您聊天室行为必须遵守您所在地法律，对违反当地法律的行为，我们将为警方提供证据，"
                     "甚至直接警方举报，您使用的真实IP是：" +
                     GlobalManager->Me->own_ip.str()));
  if (m->welcome != settings_.welcome) {
    const std::string room = room_ ? room_->RoomName.Text() + "[" + std::to_string(room_->RoomID) + "]" : "";
    ShowNotice(TNotice{}.Text("聊天室" + room + "欢迎您的到来：").Text(m->welcome));
    settings_.welcome = m->welcome;
  }
  const bool public_chat = m->public_chat != 0;
  if (public_chat != settings_.public_chat) {
    ShowNotice(TNotice{}.Text(public_chat ? "本聊天室允许公屏聊天。" : "本聊天室禁止公屏聊天。"));
    settings_.public_chat = public_chat;
  }
  // The background's address and mode are kept for the panes that draw it (Settings()). Mode 0 shows
  // no background and leaves the stored one as it was.
  if (m->background_mode != 0 &&
      (m->background != settings_.background || m->background_mode != settings_.background_mode)) {
    settings_.background = m->background;
    settings_.background_mode = m->background_mode;
  }
}

}  // namespace kiv::room
