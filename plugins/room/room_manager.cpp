#include "room_manager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "base/machine_id.h"
#include "base/text_checks.h"
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room.h"
#include "protocol/local/room_lobby.h"
#include "room_rules.h"
#include "room_view.h"
#include "system/main_thread.h"
#include "udp_interface.h"

namespace kiv::room {

namespace lw = lobby_wire;
namespace rw = room_wire;
using rw::TStateKind;

namespace {

// Runs each step of the stop sequence even when an earlier one failed.
template <typename Step>
void Guarded(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

void TellLobby(std::uint32_t code, void* data, std::uint32_t size) {
  if (PluginManager) PluginManager->DealMessage(room_lobby_messages::kPlugin, code, data, size);
}

}  // namespace

TManager::TManager(const TViewFactory& make_view, TStopper stop_plugin, TRoomOptions options)
    : stop_plugin_(std::move(stop_plugin)),
      options_(options),
      lobby_query_(options.connect_timeout_ms),
      connector_(options.connect_timeout_ms,
                 [this](std::uint32_t member, std::uint16_t handle) { MemberConnected(member, handle); }) {
  AssertMainThread("room::TManager");
  view_ = make_view(*this);
  ready_ = true;
}

TManager::~TManager() {
  AssertMainThread("room::TManager");
  ready_ = false;
  actions_.StopAll();
  Guarded([] { GlobalManager->HideHintForm(); });
  Guarded([this] { media_.CloseOwnMicrophone(); });
  Guarded([this] { ClearRoomMember(); });
  Guarded([this] { displays_.clear(); });
  Guarded([this] { view_.reset(); });
  Guarded([this] { servers_.Close(); });
  Guarded([this] { room_.reset(); });
  Guarded([] { TellLobby(room_lobby_messages::kMsgRoomTabHidden, nullptr, 0); });
  Guarded([] {
    if (PluginManager && PluginManager->ExeDealMessage)
      PluginManager->ExeDealMessage(kMsgRequestOwnProfile, nullptr, 0);
  });
}

void TManager::BringToFront() {
  if (view_->Built()) view_->ShowWindows();
}

std::uint32_t TManager::MyCode() const { return GlobalManager->Me ? GlobalManager->Me->UserCode() : 0; }

TMember* TManager::Me() const { return members_.Find(MyCode()); }

bool TManager::CheckManager(const TMember& member) const {
  const TMember* me = Me();
  return me && MayActOn(*me, member);
}

bool TManager::IHoldRole() const {
  const TMember* me = Me();
  return me && me->HasRole();
}

bool TManager::Hidden(const TMember& member) const { return IsHiddenMember(member.user_type, APPTYPE); }

// ---- connecting --------------------------------------------------------------------------------------

void TManager::DealMessage(std::uint32_t code, const void* data, std::uint32_t size) {
  if (!ready_ || code != room_messages::kMsgRoomServer || !data || size < sizeof(TChatRoomServerInfo)) return;
  TChatRoomServerInfo info;
  std::memcpy(&info, data, sizeof info);
  ConnectServer(info);
}

void TManager::ConnectServer(const TChatRoomServerInfo& info) {
  if (leaving_ || servers_.Handle(TServer::kRoom) != 0) return;
  hand_over_ = info;
  GlobalManager->ShowHintForm(QStringLiteral("正在连接聊天室服务器..."));
  servers_.SetAddress(TServer::kRoom, {info.ServerIP.Text(), info.ServerPort});
  servers_.SetAddress(TServer::kData, {info.SecondServerIP.Text(), info.SecondServerPort});
  QPointer<TManager> alive(this);
  for (TServer server : {TServer::kRoom, TServer::kData}) {
    const WireAddress address = servers_.Address(server);
    const std::uint16_t handle = ConnectAfresh(address, options_.connect_timeout_ms);
    if (!alive) {
      if (handle != 0) UDPDisConnect(handle);
      return;
    }
    if (handle == 0) {
      GlobalManager->ShowMessage(server == TServer::kRoom ? QStringLiteral("无法连接到聊天室服务器。")
                                                          : QStringLiteral("无法连接到聊天室数据服务器。"));
      leaving_ = true;
      AsynFunction(kActionStop, kDeferredMs);
      return;
    }
    servers_.Hold(server, handle);
  }
  password_.clear();
  if (info.Flag == 1) {
    std::optional<std::string> password = view_->AskPassword();
    if (!alive) return;
    if (!password) {
      leaving_ = true;
      AsynFunction(kActionStop, kDeferredMs);
      return;
    }
    password_ = *password;
  }
  servers_.Send(TServer::kRoom, EnterRequest(password_));
}

Bytes TManager::EnterRequest(const std::string& password) const {
  const TMe& me = *GlobalManager->Me;
  lw::TEnter m;
  m.room = hand_over_.RoomID;
  m.user = me.UserCode();
  m.nickname = me.nickname.str();
  m.face = me.face;
  m.camera = me.camera;
  m.password = password;
  m.password_digest = MD5(me.password.str(), 2);
  m.machine_digest = MD5(NBGetFirstMac(), 1);
  return lw::BuildEnter(m);
}

void TManager::ServerLost(TServer server) {
  if (leaving_ || GlobalManager->RunState != kRunSignedIn) return;
  AsynFunction(server == TServer::kRoom ? kActionReconnectRoom : kActionReconnectData, kDeferredMs);
}

void TManager::ReConnectServer(TServer server) {
  if (leaving_ || servers_.Handle(server) != 0) return;
  if (server == TServer::kRoom) ClearRoomMember();
  const std::string name = ServerName(server);
  ShowNotice(TNotice{}.Text("系统提示：和" + name + "已经断开连接，正在自动重新连接。"));
  const WireAddress address = servers_.Address(server);
  QPointer<TManager> alive(this);
  const std::uint16_t handle = ConnectAfresh(address, options_.connect_timeout_ms);
  if (!alive) {
    if (handle != 0) UDPDisConnect(handle);
    return;
  }
  if (handle != 0 && servers_.Address(server) == address) {
    failures_[server] = 0;
    servers_.Hold(server, handle);
    servers_.Send(server, EnterRequest(password_));
    ShowNotice(TNotice{}.Text("系统提示：已经自动重连到" + name + "。"));
    return;
  }
  // The room moved while this attempt waited (TLobbyQuery): the next attempt goes to its new server.
  if (handle != 0) UDPDisConnect(handle);
  ShowNotice(TNotice{}.Text("系统提示：无法自动重连到" + name + "，5秒后将自动重连。"));
  AsynFunction(server == TServer::kRoom ? kActionReconnectRoom : kActionReconnectData, options_.reconnect_ms);
  if (++failures_[server] % kFailuresBeforeLobby == 0) AskLobby();
}

void TManager::AskLobby() {
  // Both servers fail together when their node goes: one question at a time.
  if (lobby_query_.Waiting(options_.connect_timeout_ms + options_.reconnect_ms)) return;
  QPointer<TManager> alive(this);
  const std::uint16_t lobby = lobby_query_.Connect();
  if (!alive) {
    if (lobby != 0 && lobby != GlobalManager->ChatRoomServer) UDPDisConnect(lobby);
    return;
  }
  lobby_query_.Ask(lobby, hand_over_.RoomID);
}

void TManager::DealLobbyAnswer(const lw::TEnterReply& reply) {
  if (reply.result != 0) return;
  if (reply.server == servers_.Address(TServer::kRoom) &&
      reply.second_server == servers_.Address(TServer::kData))
    return;
  // The room lives on other servers now: both connections go there, and entering starts afresh.
  servers_.SetAddress(TServer::kRoom, reply.server);
  servers_.SetAddress(TServer::kData, reply.second_server);
  hand_over_.ServerIP.SetText(reply.server.ip);
  hand_over_.ServerPort = reply.server.port;
  hand_over_.SecondServerIP.SetText(reply.second_server.ip);
  hand_over_.SecondServerPort = reply.second_server.port;
  failures_.clear();
  servers_.Drop(TServer::kRoom);
  servers_.Drop(TServer::kData);
  AsynFunction(kActionReconnectRoom, 0);
  AsynFunction(kActionReconnectData, 0);
}

void TManager::OnDisConnect(std::uint16_t remote, std::uint8_t) {
  lobby_query_.Lost(remote);
  if (const std::optional<TServer> server = servers_.Lost(remote)) {
    if (ready_) ServerLost(*server);
    return;
  }
  // A member's direct connection: whatever ended it, its handle names nobody any more.
  if (TMember* member = members_.FindByDirect(remote)) member->direct = 0;
}

// ---- members -----------------------------------------------------------------------------------------

std::unique_ptr<TMember> TManager::MakeMember(const rw::TMemberEntry& entry) const {
  auto member = std::make_unique<TMember>();
  member->SetUserCode(entry.user);
  member->nickname = CheckStr2(entry.nickname);
  member->face = entry.face;
  member->camera = entry.camera;
  member->address = entry.address;
  member->user_type = entry.user_type;
  member->role = entry.role;
  return member;
}

TMember* TManager::AddMemberToRoom(std::unique_ptr<TMember> member) {
  TMember* added = members_.Add(std::move(member));
  if (!added) return nullptr;
  added->ClearState();
  if (Hidden(*added)) return added;
  if (IsSmallRoom(RoomKind())) AttachDisplay(*added);
  view_->MemberAdded(*added);
  return added;
}

void TManager::DelMemberFromRoom(std::uint32_t code, bool announce) {
  std::unique_ptr<TMember> member = members_.Take(code);
  if (!member) return;
  if (announce && member->user_type != kInvisibleUserType && member->user_type != kPatrolUserType)
    ShowNotice(TNotice{}.Text(member->nickname.str() + "[" + std::to_string(code) + "]离开聊天室。"));
  ReleaseDisplay(*member);
  if (std::erase(queue_, code) > 0) view_->QueueChanged();
  view_->MemberRemoved(code);
  media_.StopSpeaker(*member);
  if (member->direct > 0 && !GlobalManager->GetFriendInfo(code))
    UDPDisConnect(static_cast<std::uint16_t>(member->direct));
  const TMember* me = Me();
  if (me && me->video_on && getManagerCount() == 0) {
    ShowNotice(TNotice{}.Text("视频已经自动关闭，因为房间内没有室主或管理。"));
    SwitchVideoOff();
  }
}

void TManager::ClearRoomMember() {
  // The stay on this room server ended: my microphone and video end with it.
  if (Me()) media_.CloseOwnMicrophone();
  while (!members_.Members().empty()) {
    const std::uint32_t code = members_.Members().front()->UserCode();
    std::unique_ptr<TMember> member = members_.Take(code);
    ReleaseDisplay(*member);
    if (view_) view_->MemberRemoved(code);
    media_.StopSpeaker(*member);
    if (member->direct > 0 && !GlobalManager->GetFriendInfo(code))
      UDPDisConnect(static_cast<std::uint16_t>(member->direct));
  }
  if (!queue_.empty()) {
    queue_.clear();
    if (view_) view_->QueueChanged();
  }
  if (view_) view_->OwnStateChanged();
}

void TManager::ChangeMemberState(const TMember& member) {
  if (!Hidden(member)) view_->MemberChanged(member);
  if (member.UserCode() == MyCode()) view_->OwnStateChanged();
}

bool TManager::AttachDisplay(TMember& member) {
  const auto free = std::find(displays_.begin(), displays_.end(), 0u);
  if (free == displays_.end()) return false;
  *free = member.UserCode();
  member.display = static_cast<std::uint8_t>(free - displays_.begin() + 1);
  return true;
}

void TManager::ReleaseDisplay(TMember& member) {
  if (member.display > 0 && member.display <= displays_.size() &&
      displays_[member.display - 1] == member.UserCode())
    displays_[member.display - 1] = 0;
  member.display = 0;
}

void TManager::ConnectMember(const TMember& member, int delay_ms) {
  if (member.address.ip.empty() || member.address.port == 0) return;
  connector_.Start(member.UserCode(), member.address, delay_ms);
}

void TManager::MemberConnected(std::uint32_t code, std::uint16_t handle) {
  if (handle == 0) return;
  TMember* member = members_.Find(code);
  if (!ready_ || !member) {
    // The member left while the connection was made.
    if (!GlobalManager->GetFriendInfo(code)) UDPDisConnect(handle);
    return;
  }
  member->direct = handle;
  rw::TMemberState hello;
  hello.room = room_ ? room_->RoomID : hand_over_.RoomID;
  hello.operator_code = MyCode();
  hello.target = code;
  hello.kind = static_cast<std::uint8_t>(TStateKind::kHello);
  hello.password_digest = MD5(GlobalManager->Me->password.str(), 2);
  const Bytes message = rw::BuildMemberState(hello);
  UDPSendData(handle, message.data(), static_cast<std::uint32_t>(message.size()), 0, 0, 0);
}

void TManager::ShowNotice(const TNotice& notice) {
  if (view_) view_->ShowNotice(notice);
}

// ---- commands ----------------------------------------------------------------------------------------

void TManager::SendMemberState(TStateKind kind, std::uint8_t value, std::uint32_t target,
                               std::uint8_t extra) {
  rw::TMemberState m;
  m.room = room_ ? room_->RoomID : hand_over_.RoomID;
  m.operator_code = MyCode();
  m.target = target;
  m.kind = static_cast<std::uint8_t>(kind);
  m.value = value;
  m.password_digest = MD5(GlobalManager->Me->password.str(), 2);
  m.extra = extra;
  servers_.Send(TServer::kRoom, rw::BuildMemberState(m));
}

void TManager::RequestSpeak() {
  const TMember* me = Me();
  if (!me || !room_) return;
  const std::uint8_t my_type = GlobalManager->Me->user_type;
  if (!GlobalManager->CheckPermit(my_type, TPermitType::Order)) {
    GlobalManager->ShowMessage(QStringLiteral("没有此操作权限。"));
    return;
  }
  if (SpeakingForbidden(RoomKind())) {
    GlobalManager->ShowMessage(QStringLiteral("本聊天室不允许申请发言。"));
    return;
  }
  if (me->speaking || me->in_queue) {
    ReleaseMicrophone();
    return;
  }
  if (me->audio_banned) {
    GlobalManager->ShowMessage(QStringLiteral("你已经被管理员禁止发言。"));
    return;
  }
  if (IsSmallRoom(RoomKind())) {
    const auto speaking = std::count_if(members_.Members().begin(), members_.Members().end(),
                                        [](const std::unique_ptr<TMember>& m) { return m->speaking; });
    if (speaking >= room_->MaxSpeaker) {
      GlobalManager->ShowMessage(QStringLiteral("超出最大允许发言数。"));
      return;
    }
    SendMemberState(TStateKind::kMicrophone, 1, MyCode());
    return;
  }
  const bool at_once = GlobalManager->CheckPermit(my_type, TPermitType::AutoSpeak) || me->HasRole();
  SendMemberState(at_once ? TStateKind::kMicrophone : TStateKind::kQueue, 1, MyCode());
}

void TManager::ReleaseMicrophone() {
  const TMember* me = Me();
  if (!me) return;
  if (me->speaking)
    SendMemberState(TStateKind::kMicrophone, 0, MyCode());
  else if (me->in_queue)
    SendMemberState(TStateKind::kQueue, 0, MyCode());
}

void TManager::SwitchVideoOff() {
  media_.CloseOwnVideo();
  SendMemberState(TStateKind::kVideo, 0, MyCode());
}

void TManager::ToggleBan(std::uint32_t code, TStateKind kind) {
  const TMember* member = members_.Find(code);
  if (!member) return;
  bool banned = false;
  if (kind == TStateKind::kTextBan)
    banned = member->text_banned;
  else if (kind == TStateKind::kAudioBan)
    banned = member->audio_banned;
  else if (kind == TStateKind::kVideoBan)
    banned = member->video_banned;
  else
    return;
  SendMemberState(kind, banned ? 0 : 1, code);
}

void TManager::ToggleSpeaker(std::uint32_t code) {
  const TMember* member = members_.Find(code);
  if (!member) return;
  if (SpeakingForbidden(RoomKind())) {
    GlobalManager->ShowMessage(QStringLiteral("本聊天室不允许申请发言。"));
    return;
  }
  SendMemberState(TStateKind::kMicrophone, member->speaking ? 0 : 1, code);
}

void TManager::Kick(std::uint32_t code, std::uint8_t how) {
  SendMemberState(TStateKind::kKick, 1, code, how);
}

void TManager::ToggleTemporaryManager(std::uint32_t code) {
  const TMember* member = members_.Find(code);
  if (!member) return;
  SendMemberState(TStateKind::kTemporaryManager, member->role == rw::kRoleTemporaryManager ? 0 : 1, code);
}

void TManager::Leave() {
  leaving_ = true;
  AsynFunction(kActionStop, kDeferredMs);
}

// ---- deferred actions --------------------------------------------------------------------------------

void TManager::AsynFunction(int action, int delay_ms) { actions_.Start(action, delay_ms); }

void TManager::StopAsynFunction(int action) { actions_.Stop(action); }

void TManager::RunAction(int action) {
  if (!ready_) return;
  try {
    switch (action) {
      case kActionStop:
        leaving_ = true;
        // The stop frees this manager: it runs from the event loop, after this slot has returned.
        if (stop_plugin_) QTimer::singleShot(0, QCoreApplication::instance(), stop_plugin_);
        break;
      case kActionCannotEnter:
        GlobalManager->ShowMessage(QStringLiteral("无法连接到聊天房间。"));
        break;
      case kActionReconnectRoom:
        ReConnectServer(TServer::kRoom);
        break;
      case kActionReconnectData:
        ReConnectServer(TServer::kData);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

}  // namespace kiv::room
