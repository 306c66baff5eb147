// The lobby server's replies: each is read whole by its typed reader (nothing for a reply shorter than
// it claims) before anything changes.
#include <QPointer>
#include <algorithm>

#include "chatroom_manager.h"
#include "lobby_view.h"
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room.h"

namespace kiv::room_lobby {

namespace lw = lobby_wire;

namespace {

void Show(const char* text) { GlobalManager->ShowMessage(QString::fromUtf8(text)); }
void Show(const std::string& text) { GlobalManager->ShowMessage(QString::fromStdString(text)); }

// The text of a failed create or modify; empty for a result this client does not know.
std::string CreateFailure(std::uint8_t result) {
  switch (result) {
    case 2:
      return "已经超过每个用户建立聊天室最大数量。";
    case 3:
      return "你持有的" + MONEYNAME + "不足。";
    case 4:
      return "处理聊天室数据出错。";
    case 5:
      return "创建聊天室失败，建立聊天室开放天数不足。";
    case 6:
      return "聊天室不存在,或者已经过期。";
    default:
      return {};
  }
}

// The text of a refused enter, for the results that only tell the user.
const char* EnterFailure(std::uint8_t result) {
  switch (result) {
    case 1:
      return "聊天室已经不存在，可能已经过期。";
    case 3:
      return "进入聊天室失败，密码不正确。";
    case 4:
      return "进入聊天室失败，处理出错。";
    case 5:
      return "进入聊天室失败，聊天室已经关闭。";
    case 6:
      return "进入聊天室失败，你已经被列入此聊天室黑名单。";
    case 7:
      return "进入聊天室失败，聊天室已经被冻结。";
    default:
      return nullptr;
  }
}

// The failure text of an administrator or black-list change; null when it succeeded.
const char* ListChangeFailure(std::uint8_t kind, std::uint8_t result) {
  switch (kind) {
    case lw::kAddManager:
      if (result == 1) return "添加管理员失败，原因是管理员号码重复。";
      if (result == 3) return "添加管理员失败，原因是已经达到房间管理员最大数目。";
      if (result == 4) return "添加管理员失败，原因是要添加的管理员号码是室主。";
      if (result == 5) return "添加管理员失败，原因是你没有这个权限。";
      return nullptr;
    case lw::kRemoveManager:
      return result == 3 ? "删除管理员失败，原因是你没有这个权限。" : nullptr;
    case lw::kAddBlack:
      if (result == 1) return "添加黑名单号码失败，原因是黑名单号码重复。";
      if (result == 3) return "添加黑名单号码失败，原因是已经达到房间黑名单最大数目。";
      if (result == 4) return "添加黑名单号码失败，原因是要添加的黑名单号码是室主或者管理员。";
      if (result == 5) return "添加黑名单号码失败，原因是你没有这个权限。";
      return nullptr;
    case lw::kRemoveBlack:
      return result == 5 ? "删除黑名单号码失败，原因是你没有这个权限。" : nullptr;
    default:
      return nullptr;
  }
}

const char* ListChangeSuccess(std::uint8_t kind) {
  switch (kind) {
    case lw::kAddManager:
      return "管理员添加成功。";
    case lw::kRemoveManager:
      return "管理员删除成功。";
    case lw::kAddBlack:
      return "黑名单号码添加成功。";
    default:
      return "黑名单号码删除成功。";
  }
}

}  // namespace

void TManager::OnDataRecive(std::uint16_t remote, const std::uint8_t* data, std::uint32_t size) {
  if (!ready_ || !data || !connection_.IsLobby(remote)) return;
  const std::span<const std::uint8_t> message(data, size);
  const std::optional<std::uint32_t> code = ReadMessageCode(data, size);
  if (!code) return;
  try {
    switch (*code) {
      case lw::kSearchResult:
        DealSearchRoomMessage(message);
        break;
      case lw::kCreateResult:
        DealCreateRoomMessage(message);
        break;
      case lw::kRoomListReply:
        DealUpdateRoomList(message);
        break;
      case lw::kCollectionResult:
        DealCollectionRoom(message);
        break;
      case lw::kEnterReply:
        DealEnterQuitRoom(message);
        break;
      case lw::kManagersReply:
        DealReturnManagerInfo(message);
        break;
      case lw::kRoomSetup:
        DealSetupInfo(message);
        break;
      case lw::kCategories:
        DealRoomType(message);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void TManager::OnDisConnect(std::uint16_t remote) { connection_.Lost(remote); }

void TManager::DealSearchRoomMessage(std::span<const std::uint8_t> message) {
  const std::optional<lw::TSearchResult> m = lw::ReadSearchResult(message);
  if (!m || !view_->LobbyOpen() || m->user != MyCode() || m->kind != search_.kind) return;
  if (m->kind == lw::kSearchCategory && m->category != search_.category) return;
  people_ = m->people;
  // A result replaces what the list showed: an answer that comes twice does not show its rooms twice.
  search_.rooms.clear();
  for (const lw::TRoomEntry& entry : m->rooms) search_.rooms.push_back(RoomFromEntry(entry));
  search_.page = static_cast<std::uint8_t>(m->page & 0xFF);
  search_.pages = static_cast<std::uint8_t>(m->pages & 0xFF);
  search_.matches = m->matches;
  view_->ShowSearch();
}

void TManager::DealCreateRoomMessage(std::span<const std::uint8_t> message) {
  const std::optional<lw::TCreateResult> m = lw::ReadCreateResult(message);
  if (!m || m->user != MyCode() || !pending_change_) return;
  // Only the answer to the request this client has pending.
  const TRoomChange change = *pending_change_;
  if ((m->modified != 0) != change.modify || (change.modify && m->room != change.room)) return;
  if (m->result == 0) {
    pending_change_.reset();
    RoomSaved(*m, change);
    return;
  }
  const std::string failure = CreateFailure(m->result);
  if (failure.empty()) return;
  pending_change_.reset();
  view_->RoomRefused(QString::fromStdString(failure));
}

void TManager::RoomSaved(const lw::TCreateResult& result, const TRoomChange& change) {
  TRoomInfo created{};
  TRoomInfo* record = &created;
  if (change.modify) {
    record = groups_.Edit(lw::kGroupCreated, result.room);
    if (!record) record = groups_.Edit(lw::kGroupFavourite, result.room);
  }
  if (record) {
    record->RoomID = result.room;
    record->RentStart = result.rent_start;
    record->RoomName.SetText(change.name);
    record->Description.SetText(change.description);
    record->OpenDays = change.days;
    record->MaxUser = change.max_members;
    record->MaxSpeaker = change.max_speakers;
    record->OpenFlag = change.open ? lw::kRoomOpen : lw::kRoomClosed;
    // An empty password box leaves a room's password as it was ("更改密码").
    if (!change.modify || !change.password.empty()) record->HasPassword = change.password.empty() ? 0 : 1;
  }
  if (!change.modify) {
    created.RoomType = change.category;
    created.RoomSubType = change.subcategory;
    created.RoomKind = 1;
    created.MasterCode = MyCode();
    groups_.Add(lw::kGroupCreated, created);
  }
  ShowRoomList();
  SaveRoomInfo();
  view_->RoomSaved();
  if (change.modify)
    Show("聊天室修改成功。");
  else
    Show("你的聊天室已经成功的创建，聊天室号码是" + std::to_string(result.room) + "。");
}

void TManager::DealUpdateRoomList(std::span<const std::uint8_t> message) {
  const std::optional<lw::TRoomListReply> m = lw::ReadRoomListReply(message);
  if (!m || m->user != MyCode()) return;
  if (m->kind == 0) {
    for (const lw::TRoomListEntry& e : m->rooms)
      groups_.Add(e.group, ListedRoom(e.room, e.name, e.group, e.open_flag));
    ShowRoomList();
    SaveRoomInfo();
  } else if (m->kind == 1 || m->kind == 2) {
    view_->ShowRoomDetails(RoomFromDetails(m->details), m->kind == 2);
  }
}

void TManager::DealCollectionRoom(std::span<const std::uint8_t> message) {
  const std::optional<lw::TCollectionResult> m = lw::ReadCollectionResult(message);
  if (!m) return;
  if (m->result == 6) return Show("操作失败,可能服务器正忙。");
  if (m->result == 2) return Show("操作失败,聊天室不存在或者过期。");
  switch (m->kind) {
    case lw::kCollect:
      if (m->result == 1) Show("你之前已经收藏此聊天室。");
      if (m->result == 0) Collected(m->room);
      break;
    case lw::kUncollect:
      if (!groups_.Remove(lw::kGroupFavourite, m->room)) break;
      ShowRoomList();
      SaveRoomInfo();
      Show("聊天室删除成功。");
      break;
    case lw::kAddManager:
    case lw::kRemoveManager:
    case lw::kAddBlack:
    case lw::kRemoveBlack:
      AdminListChanged(*m);
      break;
    default:
      break;
  }
}

void TManager::Collected(std::uint32_t room) {
  std::optional<TRoomInfo> record;
  auto take = [&](const TRoomInfo* candidate) {
    if (!record && candidate && candidate->RoomID == room) record = *candidate;
  };
  take(collecting_ ? &*collecting_ : nullptr);
  take(view_->ShownRoom());
  take(chosen_ ? &*chosen_ : nullptr);
  collecting_.reset();
  Show("聊天室收藏成功。");
  if (!record) {
    // The room is known by its id only: the list from the server shows it.
    UpdateRoomList();
    return;
  }
  groups_.Add(lw::kGroupFavourite, *record);
  ShowRoomList();
  SaveRoomInfo();
}

void TManager::AdminListChanged(const lw::TCollectionResult& result) {
  if (const char* failure = ListChangeFailure(result.kind, result.result)) return Show(failure);
  if (admin_ && view_->AdminOpen() && admin_->room.RoomID == result.room) {
    const bool managers = result.kind == lw::kAddManager || result.kind == lw::kRemoveManager;
    std::vector<std::uint32_t>& list = managers ? admin_->managers : admin_->black_list;
    std::erase(list, result.target);
    if (result.kind == lw::kAddManager || result.kind == lw::kAddBlack) list.push_back(result.target);
    view_->ShowAdmin();
  }
  Show(ListChangeSuccess(result.kind));
}

void TManager::DealEnterQuitRoom(std::span<const std::uint8_t> message) {
  const std::optional<lw::TEnterReply> m = lw::ReadEnterReply(message);
  // The room server's enter replies (type 2) belong to the room plug-in; a lobby answer counts only
  // for the room this client asked to enter.
  if (!m || m->type != lw::enter_reply::kFromLobby || entering_ == 0 || m->room != entering_) return;
  GlobalManager->HideHintForm();
  if (m->result == 0) {
    entering_ = 0;
    Admitted(*m);
  } else if (m->result == 2) {
    entering_ = 0;
    const QString question = QStringLiteral("聊天室已经满员，升级到会员用户即可进入满人聊天室，是否升级？");
    if (GlobalManager->ShowMessage(question, kMessageQuestion) == 1 && PluginManager)
      PluginManager->ExeDealMessage(kMsgOpenMallPage, nullptr, 0);
  } else if (const char* failure = EnterFailure(m->result)) {
    entering_ = 0;
    Show(failure);
  }
}

void TManager::Admitted(const lw::TEnterReply& reply) {
  if (chosen_ && chosen_->RoomID == reply.room) {
    groups_.Visit(*chosen_);
    SaveRoomInfo();
    ShowRoomList();
  }
  QPointer<TManager> alive(this);
  view_->OpenLobby();
  if (!alive) return;
  PluginManager->StartPlugin(room_messages::kPlugin);
  if (!alive) return;
  server_info_ = TChatRoomServerInfo{};
  server_info_.RoomID = reply.room;
  server_info_.ServerIP.SetText(reply.server.ip);
  server_info_.ServerPort = reply.server.port;
  server_info_.SecondServerIP.SetText(reply.second_server.ip);
  server_info_.SecondServerPort = reply.second_server.port;
  server_info_.Flag = reply.flag;
  AsynFunction(kActionHandOver, kDeferredMs);
}

void TManager::DealReturnManagerInfo(std::span<const std::uint8_t> message) {
  const std::optional<lw::TManagersReply> m = lw::ReadManagersReply(message);
  if (!m || !admin_ || !view_->AdminOpen()) return;
  // One reply holds a whole list: it replaces what the window showed.
  if (m->kind == lw::kListManagers)
    admin_->managers = m->users;
  else if (m->kind == lw::kListBlack)
    admin_->black_list = m->users;
  else
    return;
  view_->ShowAdmin();
}

void TManager::DealSetupInfo(std::span<const std::uint8_t> message) {
  const std::optional<lw::TRoomSetup> m = lw::ReadRoomSetup(message);
  if (!m || m->type != 0 || !admin_ || !view_->AdminOpen() || m->room != admin_->room.RoomID) return;
  admin_->setup = *m;
  view_->ShowAdmin();
}

void TManager::DealRoomType(std::span<const std::uint8_t> message) {
  const std::optional<lw::TCategories> m = lw::ReadCategories(message);
  if (!m) return;
  categories_.Apply(*m);
  people_ = m->people;
  view_->ShowCategories();
}

}  // namespace kiv::room_lobby
