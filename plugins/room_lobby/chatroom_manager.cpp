#include "chatroom_manager.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/machine_id.h"
#include "base/safe_name.h"
#include "base/text_checks.h"
#include "lobby_view.h"
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/friend.h"
#include "protocol/local/room.h"
#include "protocol/local/room_lobby.h"
#include "room_file.h"
#include "system/main_thread.h"

namespace kiv::room_lobby {

namespace lw = lobby_wire;
using namespace room_lobby_messages;

namespace {

constexpr const char* kLobbyCaption = "聊天室大厅";
constexpr int kLeaveRoomPauseMs = 100;

// The plug-ins of this system and of its family: a game category may not name one of them, since
// installing a game unloads the plug-in of its name first.
constexpr const char* kOwnPlugins[] = {"KivFriend",          "KivChat",   "KivChatRoom",
                                       "KivChatRoom_Inside", "KivEmote",  "KivHint",
                                       "KivCatch",           "KivEffect", "KivAVWizard"};

bool IsOwnPlugin(const std::string& name) {
  return std::any_of(std::begin(kOwnPlugins), std::end(kOwnPlugins), [&](const char* own) {
    return QString::fromStdString(name).compare(QLatin1String(own), Qt::CaseInsensitive) == 0;
  });
}

std::uint32_t U32Of(const void* data, std::uint32_t size) {
  std::uint32_t value = 0;
  if (data && size >= sizeof value) std::memcpy(&value, data, sizeof value);
  return value;
}

// The credential pair some requests carry: the password digest (form 2) and the machine digest
// (form 4 of the first adapter's address).
std::string PasswordDigest() { return MD5(GlobalManager->Me->password.str(), 2); }
std::string MachineDigest() { return MD5(NBGetFirstMac(), 4); }

}  // namespace

bool IsGamePluginName(const std::string& name) {
  constexpr std::size_t kMaxName = 64;
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return !name.empty() && name.size() <= kMaxName && plain && !IsOwnPlugin(name);
}

TManager::TManager(const TViewFactory& make_view, TLobbyOptions options)
    : connection_(options.countdown_tick_ms, options.connect_timeout_ms) {
  AssertMainThread("room_lobby::TManager");
  view_ = make_view(*this);
}

TManager::~TManager() {
  AssertMainThread("room_lobby::TManager");
  ready_ = false;
  // Each step runs even when an earlier one fails.
  try {
    view_.reset();
  } catch (...) {
  }
  actions_.StopAll();
}

void TManager::Start() {
  view_->ShowPanel();
  LoadRoomInfo();
  AsynFunction(kActionDrawRooms, kDeferredMs);
  ready_ = true;
  if (GlobalManager->SetupInfo.AutoOpenLobby != 0) view_->OpenLobby();
}

void TManager::BringToFront() { view_->ShowPanel(); }

std::uint32_t TManager::MyCode() const { return GlobalManager->Me ? GlobalManager->Me->UserCode() : 0; }

const TRoomInfo* TManager::GetRoomInfo(std::uint32_t room, bool visited_only) const {
  return groups_.Find(room, visited_only);
}

// ---- the groups and their file ---------------------------------------------------------------------

void TManager::LoadRoomInfo() {
  if (auto rooms = LoadRoomFile(GlobalManager->UserFolder() / kRoomFileName, MyCode())) {
    groups_.Restore(*rooms);
    return;
  }
  SendUpdateRoomList(lw::kSearchCategory, 0);
}

void TManager::SaveRoomInfo() {
  if (MyCode() == 0) return;
  SaveRoomFile(GlobalManager->UserFolder() / kRoomFileName, MyCode(), groups_.Stored());
}

void TManager::ShowRoomList() { view_->DrawRooms(); }

void TManager::ShowMyInfo() { view_->ShowMyInfo(); }

void TManager::UpdateRoomList() {
  QPointer<TManager> alive(this);
  if (!ConnectServer() || !alive) return;
  groups_.Clear(lw::kGroupCreated);
  groups_.Clear(lw::kGroupFavourite);
  SendUpdateRoomList(0, 0);
}

// ---- operations -------------------------------------------------------------------------------------

bool TManager::ConnectServer() { return connection_.Connect(); }

bool TManager::Send(std::span<const std::uint8_t> message) {
  QPointer<TManager> alive(this);
  if (!ConnectServer() || !alive) return false;
  return connection_.Send(message);
}

void TManager::ChooseRoom(const TRoomInfo& room) { chosen_ = room; }

void TManager::EnterRoom(std::uint32_t room) {
  QPointer<TManager> alive(this);
  if (!ConnectServer() || !alive) return;
  if (PluginManager->GetPluginWorking(room_messages::kPlugin)) {
    const bool leave =
        GlobalManager->ShowMessage(QStringLiteral("你已经身处一个聊天室之中,是否退出当前聊天室？"),
                                   kMessageQuestion) == 1;
    if (!alive || !leave) return;
    PluginManager->StopPlugin(room_messages::kPlugin);
    std::this_thread::sleep_for(std::chrono::milliseconds(kLeaveRoomPauseMs));
    QCoreApplication::processEvents();
    if (!alive) return;
  }
  SendEnterQuitRoom(room);
}

void TManager::EnterKnownRoom(std::uint32_t room) {
  if (const TRoomInfo* known = groups_.Find(room))
    chosen_ = *known;
  else
    chosen_.reset();
  EnterRoom(room);
}

void TManager::ViewRoom(std::uint32_t room) { SendUpdateRoomList(1, room); }
void TManager::ModifyRoom(std::uint32_t room) { SendUpdateRoomList(2, room); }

void TManager::DeleteRoom(std::uint32_t room) {
  if (groups_.OwnGroupOf(room) == 0) return;
  QPointer<TManager> alive(this);
  const bool yes = GlobalManager->ShowMessage(QStringLiteral("确定删除此聊天室？"), kMessageQuestion) == 1;
  if (alive && yes) SendCollectionRoom(room, MyCode(), lw::kUncollect);
}

void TManager::CollectRoom(const TRoomInfo& room) {
  collecting_ = room;
  SendCollectionRoom(room.RoomID, MyCode(), lw::kCollect);
}

void TManager::SearchRoom() { view_->OpenLobby(); }

void TManager::CreateRoom() { view_->OpenNewRoom(); }

void TManager::SelectCategory(std::uint32_t id) {
  search_.category = id;
  const TRoomCategory* category = categories_.Find(id);
  if (category && category->kind == kCategoryWeb) {
    view_->ShowWebCategory(*category);
  } else if (category && category->kind == kCategoryGame) {
    view_->ShowGameCategory(*category);
  } else {
    ShowPage(1);
  }
}

void TManager::ShowPage(std::uint32_t page) {
  if (search_.category == 0) return;
  search_.kind = lw::kSearchCategory;
  search_.rooms.clear();
  view_->ShowSearch();
  lw::TSearch search;
  search.kind = lw::kSearchCategory;
  search.page = page % 256;
  search.category = search_.category;
  SendSearchRoomMessage(search);
}

bool TManager::FindRooms(std::uint8_t kind, const QString& text) {
  if (text.isEmpty()) return false;
  search_.kind = kind;
  search_.rooms.clear();
  view_->ShowSearch();
  lw::TSearch search;
  search.kind = kind;
  if (kind == lw::kSearchName) {
    search.name = text.toStdString();
  } else {
    bool ok = false;
    const std::uint32_t number = text.toUInt(&ok);
    if (!ok) return false;
    (kind == lw::kSearchNumber ? search.room : search.owner) = number;
  }
  SendSearchRoomMessage(search);
  return true;
}

void TManager::AdministerRoom(const TRoomInfo& room) {
  admin_ = TRoomAdmin{room, std::nullopt, {}, {}};
  view_->OpenAdmin();
  SendGetManagerInfo(room.RoomID);
}

bool TManager::UpdateGame(const std::string& plugin) {
  const std::filesystem::path folder = std::filesystem::path(GlobalManager->AppPath) / "Plugins";
  const QString failed = QString::fromStdString(plugin) + QStringLiteral("自动更新失败。");
  if (!IsGamePluginName(plugin)) {
    GlobalManager->ShowMessage(QStringLiteral("自动更新失败。"));
    return false;
  }
  const std::optional<std::filesystem::path> file = PathInFolder(folder, plugin + ".so");
  if (!file) {
    GlobalManager->ShowMessage(failed);
    return false;
  }
  PluginManager->FreePlugin(plugin);
  QPointer<TManager> alive(this);
  const int exit_code = FileExecuteWait(
      std::filesystem::path(GlobalManager->AppPath) / UPDATEFILENAME,
      {plugin, GlobalManager->UpdateServerIP.str(), std::to_string(GlobalManager->UpdateServerPort), "1",
       std::to_string(APPTYPE)},
      GlobalManager->AppPath, TExecState::esNormal, {[] { QCoreApplication::processEvents(); }, {}});
  if (!alive) return false;
  if (exit_code == -1 || !PluginManager->LoadPlugin(*file)) {
    GlobalManager->ShowMessage(failed);
    return false;
  }
  return true;
}

void TManager::AddUserFriend(std::uint32_t user) {
  PluginManager->DealMessage(friend_messages::kPlugin, friend_messages::kMsgOpenSearch, &user, sizeof user);
}

void TManager::ViewUserInfo(std::uint32_t user) {
  PluginManager->DealMessage(friend_messages::kPlugin, friend_messages::kMsgShowProfile, &user, sizeof user);
}

// ---- requests ---------------------------------------------------------------------------------------

void TManager::SendSearchRoomMessage(const lw::TSearch& search) {
  lw::TSearch m = search;
  m.user = MyCode();
  Send(lw::BuildSearch(m));
}

void TManager::SendCreateRoomMessage(const TRoomChange& change) {
  lw::TCreate m;
  m.room_kind = change.modify ? change.room_kind : 0;
  m.modify = change.modify ? 1 : 0;
  m.name = change.name;
  m.category = static_cast<std::uint8_t>(change.category & 0xFF);
  m.subcategory = static_cast<std::uint8_t>(change.subcategory & 0xFF);
  m.max_members = change.max_members;
  m.open_days = change.days;
  m.max_speakers = change.max_speakers;
  m.password = change.password;
  m.description = change.description;
  m.room = change.modify ? change.room : 0;
  m.open_flag = change.open ? lw::kRoomOpen : lw::kRoomClosed;
  m.user = MyCode();
  m.password_digest = PasswordDigest();
  m.machine_digest = MachineDigest();
  pending_change_ = change;
  Send(lw::BuildCreate(m));
}

void TManager::SendUpdateRoomList(std::uint8_t kind, std::uint32_t room) {
  Send(lw::BuildRoomListRequest({MyCode(), room, kind}));
}

void TManager::SendCollectionRoom(std::uint32_t room, std::uint32_t target, std::uint8_t kind) {
  lw::TCollection m;
  m.target = target;
  m.room = room;
  m.user = MyCode();
  m.kind = kind;
  m.password_digest = PasswordDigest();
  m.machine_digest = MachineDigest();
  Send(lw::BuildCollection(m));
}

void TManager::SendEnterQuitRoom(std::uint32_t room) {
  const TMe& me = *GlobalManager->Me;
  lw::TEnter m;
  m.room = room;
  m.user = me.UserCode();
  m.nickname = me.nickname.str();
  m.face = me.face;
  m.camera = me.camera;
  entering_ = room;
  Send(lw::BuildEnter(m));
}

void TManager::SendGetManagerInfo(std::uint32_t room) { Send(lw::BuildManagersRequest({room, MyCode()})); }

void TManager::SendSetupInfo(const lw::TRoomSetup& setup) {
  lw::TRoomSetup m = setup;
  m.type = 0;
  m.user = MyCode();
  m.password_digest = PasswordDigest();
  m.machine_digest = MachineDigest();
  Send(lw::BuildRoomSetup(m));
}

void TManager::SendGetRoomType() { Send(lw::BuildCategoriesRequest()); }

// ---- deferred actions and local messages -----------------------------------------------------------

void TManager::AsynFunction(int action, int delay_ms) { actions_.Start(action, delay_ms); }

void TManager::RunAction(int action) {
  try {
    switch (action) {
      case kActionDrawRooms:
        ShowRoomList();
        break;
      case kActionUpdateRoomList:
        UpdateRoomList();
        break;
      case kActionEnterRoom:
        EnterKnownRoom(room_to_enter_);
        break;
      case kActionHandOver:
        HandOver();
        break;
      case kActionLobbyCaption:
        view_->SetLobbyCaption(QString::fromUtf8(kLobbyCaption), false);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void TManager::HandOver() {
  TChatRoomServerInfo info = server_info_;
  PluginManager->DealMessage(room_messages::kPlugin, room_messages::kMsgRoomServer, &info, sizeof info);
}

void TManager::DealMessage(std::uint32_t code, void* data, std::uint32_t size) {
  if (!ready_) return;
  const std::uint32_t id = U32Of(data, size);
  switch (code) {
    case kMsgViewRoom:
      ViewRoom(id);
      break;
    case kMsgModifyRoom:
      ModifyRoom(id);
      break;
    case kMsgEnterRoomLater:
      room_to_enter_ = id;
      AsynFunction(kActionEnterRoom, kDeferredMs);
      break;
    case kMsgCollectRoom:
      if (const TRoomInfo* known = groups_.Find(id)) {
        CollectRoom(*known);
      } else {
        collecting_.reset();
        SendCollectionRoom(id, MyCode(), lw::kCollect);
      }
      break;
    case kMsgEnterRoom:
      EnterKnownRoom(id);
      break;
    case kMsgShowCategory:
      view_->OpenLobby();
      search_.category = id;
      ShowPage(1);
      break;
    case kMsgRoomTabHidden:
      AsynFunction(kActionLobbyCaption, kDeferredMs);
      break;
    case kMsgRoomTabShown: {
      const char* text = static_cast<const char*>(data);
      const std::size_t length = text ? strnlen(text, size) : 0;
      view_->SetLobbyCaption(QString::fromUtf8(text, static_cast<qsizetype>(length)), true);
      break;
    }
    case kMsgAddMeAsManager:
      SendCollectionRoom(id, MyCode(), lw::kAddManager);
      break;
    case kMsgRefreshOwnData:
      ShowMyInfo();
      break;
    default:
      break;
  }
}

}  // namespace kiv::room_lobby
