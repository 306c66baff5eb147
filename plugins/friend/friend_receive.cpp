#include "friend_manager.h"

#include <QApplication>
#include <QTimer>

#include "base/files.h"
#include "friend_cache.h"
#include "friend_manager_local.h"
#include "friend_windows.h"
#include "plugin/plugin_manager.h"
#include "udp_interface.h"

namespace kiv::friends {

// ---- receiving -----------------------------------------------------------------------------------

void TManager::OnDataRecive(std::uint16_t remote, const std::uint8_t* data, std::uint32_t size) {
  if (size < 4 || !GlobalManager->Me) return;
  RecordReader r(data, size);
  const std::uint32_t code = r.u32(0);
  const bool home = FromHome(remote);
  switch (code) {
    case fw::kAddFriend:
      if (size >= fw::add::kSize) DealAddFriendMsg(remote, r);
      break;
    case fw::kUserState:
      if (size >= fw::state::kSize) DealUserState(remote, r);
      break;
    case fw::kConnect:
      if (size >= fw::connect::kSize) DealConnectMsg(remote, r);
      break;
    case fw::kInvite:
      if (size >= fw::invite::kSize) DealPrayFriend(remote, r);
      break;
    case fw::kPhoto:
      if (size >= fw::photo::kHeaderSize) DealFriendPhoto(remote, r);
      break;
    case fw::kPhotoRequest:
      if (size >= fw::photo_request::kSize) DealQuestData(remote, r);
      break;
    case fw::kGroups:
      if (home && size >= fw::groups::kHeaderSize) DealFriendGroupMessage(r);
      break;
    case fw::kOnline:
      if (home && size >= fw::online::kHeaderSize) DealFriendMessage(r);
      break;
    case fw::kSearchResult:
      if (home && size >= fw::search_result::kHeaderSize) DealSearchUserMessage(r);
      break;
    case fw::kProfile:
      if (home && size >= fw::profile::kSize) DealReturnUserInfo(r);
      break;
    case fw::kList:
      if (home && size >= fw::list::kHeaderSize) DealReturnFriendList(r);
      break;
    case fw::kGroupResult:
      if (home && size >= fw::group_result::kSize) DealReturnFriendGroupInfo(r);
      break;
    default:
      break;  // 0x10001 is chat text, the chat plug-in's
  }
}

void TManager::DealAddFriendMsg(std::uint16_t remote, const RecordReader& r) {
  namespace a = fw::add;
  // Requests and answers are the server's word, never a peer's.
  if (!FromHome(remote) || r.u32(a::kTarget) != MyCode()) return;
  const std::uint32_t sender = r.u32(a::kSender);
  const std::string nick = r.text(a::kNickname, 40), text = r.text(a::kText, 255);
  TFriend* person = GlobalManager->GetFriendInfo(sender);
  if (person && person->group_id == fw::kBlockGroup && r.u8(a::kKind) != a::kDeleted) return;
  const std::string who = Who(nick, sender);
  switch (r.u8(a::kKind)) {
    case a::kRequest: {
      QString question = Q(text.empty() ? who + "想要和你成为朋友，是否同意？"
                                        : who + "想要和你成为朋友，验证信息:" + text + "。是否同意？");
      ShowAddFriendMessage(*this, a::kRequest, question, sender, nick, r.address(a::kServer));
      break;
    }
    case a::kAdded:
      ShowAddFriendMessage(*this, a::kAdded, Q(who + "已经成为了你的朋友。"), sender, nick, r.address(a::kServer));
      CreateFriend(sender, nick, r.address(a::kServer));
      break;
    case a::kRefused:
      ShowAddFriendMessage(*this, a::kRefused,
                           Q(who + "拒绝成为你的朋友。" + (text.empty() ? "" : "原因是：" + text)), sender, nick,
                           r.address(a::kServer));
      break;
    case a::kAlreadyFriends:
      ShowAddFriendMessage(*this, a::kAlreadyFriends, Q(who + "已经是你的好友。"), sender, nick,
                           r.address(a::kServer));
      break;
    case a::kDeleted: {
      if (!person) break;
      const std::string name = Who(person->nickname.str(), sender);
      if (person->state != kStateOffline) SendUserState(*person, kStateOffline, false);
      TakeFriend(sender);
      links_.erase(sender);
      SaveFriendFile();
      ShowFriendList();
      SendPluginMessage("KivChat", kMsgRefreshChat, sender);
      ShowAddFriendMessage(*this, a::kDeleted, Q(name + "已经从你的好友名单中删除。"), sender, nick,
                           r.address(a::kServer));
      break;
    }
    default:
      break;
  }
}

void TManager::AnswerFriendRequest(std::uint32_t code, const std::string& nickname, const WireAddress& server,
                                   bool agree, const std::string& reason) {
  (void)nickname;
  // Agreeing sends consent; the friend is created when the server confirms it.
  SendAddFriendMsg(agree ? fw::add::kAdded : fw::add::kRefused, code, agree ? std::string() : reason, server);
}

void TManager::DealUserState(std::uint16_t remote, const RecordReader& r) {
  namespace st = fw::state;
  if (r.u32(st::kTarget) != MyCode()) return;
  const std::uint32_t code = r.u32(st::kSender);
  TFriend* person = GlobalManager->GetFriendInfo(code);
  if (!person || person->group_id == fw::kBlockGroup) return;
  std::uint8_t state = r.u8(st::kState);
  if (state > kStateInvisible) return;
  if (!Trusted(remote, code)) {
    // Someone claims to be this friend: ask the server where the friend is and dial that address.
    if (state != kStateOffline) VerifyFriend(code);
    return;
  }
  person->user_type = r.u8(st::kUserType);
  if (state != kStateOffline) {
    person->remote = FromHome(remote) ? 0 : remote;
    WireAddress server = r.address(st::kServer);
    person->server_ip = server.ip;
    person->server_port = server.port;
    person->camera = r.u8(st::kCamera);
    ShortString<20> signature;
    signature = r.text(st::kSignature, 255);
    if (!(signature == person->signature)) person->signature = signature;
  } else {
    person->server_ip.clear();
    person->server_port = 0;
    person->camera = 0;
    person->remote = 0;
    links_[code].dialled = 0;
  }
  ShowFriendLineMsg(state, *person, false);
  if (person->remote != 0 && person->state == kStateOnline) {
    const std::int32_t reported = r.i32(st::kPhotoSize);
    const std::int64_t local = GlobalManager->GetPhotoSize(code);
    if (reported > 0 && reported <= static_cast<std::int32_t>(fw::photo::kMaxBytes) && local != reported) {
      namespace pq = fw::photo_request;
      RecordWriter w(pq::kSize);
      w.u32(0, fw::kPhotoRequest)
          .u32(pq::kTarget, code)
          .u32(pq::kRequester, MyCode())
          .u8(pq::kKind, pq::kCustomPhoto);
      UDPSendData(static_cast<std::uint16_t>(person->remote), w.view().data(), pq::kSize, 0, 0, 0);
    } else if (reported <= 0 && local > 0) {
      std::error_code ec;
      std::filesystem::remove(GlobalManager->PhotoPath(code), ec);
    }
  }
  if (r.u8(st::kReplyWanted) != 0) SendUserState(*person, MyState(), false);
  SendPluginMessage("KivChat", kMsgRefreshChat, code);
  ShowFriendList();
}

void TManager::DealConnectMsg(std::uint16_t remote, const RecordReader& r) {
  namespace c = fw::connect;
  const std::uint32_t code = r.u32(c::kSender);
  TFriend* person = GlobalManager->GetFriendInfo(code);
  if (!person || person->group_id == fw::kBlockGroup) return;
  if (!Trusted(remote, code)) {
    VerifyFriend(code);
    return;
  }
  WireAddress server = r.address(c::kServer);
  person->server_ip = server.ip;
  person->server_port = server.port;
  std::uint8_t state = r.u8(c::kState);
  if (state <= kStateInvisible) ShowFriendLineMsg(state, *person);
  StartConnect(2, r.address(c::kOwnAddress), code);
}

void TManager::VerifyFriend(std::uint32_t code) {
  if (!verifying_.insert(code).second) return;
  SendQuestUserInfo(code, fw::profile_request::kFriendAdded);
}

void TManager::DealFriendGroupMessage(const RecordReader& r) {
  namespace g = fw::groups;
  if (r.u32(g::kTarget) != MyCode()) return;
  const std::size_t count = r.u8(g::kCount);
  if (!r.has(g::kHeaderSize, count * g::kEntrySize)) return;
  RebuildGroups(false);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = g::kHeaderSize + i * g::kEntrySize;
    const std::uint32_t id = r.u32(at + g::kId);
    if (id <= fw::kBlockGroup || id > 255) continue;
    TFriendGroupInfo* group = FindGroup(id);
    if (!group) group = &InsertGroup(id);
    group->name = r.text(at + g::kName, 40);
    group->expanded = 0;
  }
  SaveGroupFile();
  ShowFriendList();
}

void TManager::DealReturnFriendList(const RecordReader& r) {
  namespace l = fw::list;
  if (r.u32(l::kTarget) != MyCode()) return;
  const std::size_t count = r.u16(l::kCount);
  if (!r.has(l::kHeaderSize, count * l::kEntrySize)) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = l::kHeaderSize + i * l::kEntrySize;
    const std::uint32_t code = r.u32(at + l::kUser);
    if (code == 0 || GlobalManager->GetFriendInfo(code)) continue;
    auto person = std::make_unique<TFriend>();
    person->SetUserCode(code);
    person->face = r.u8(at + l::kFace);
    person->nickname = r.text(at + l::kNickname, 40);
    person->state = std::min<std::uint8_t>(r.u8(at + l::kState), kStateInvisible);
    person->camera = r.u8(at + l::kCamera);
    person->user_type = r.u8(at + l::kUserType);
    WireAddress server = r.address(at + l::kServer);
    person->server_ip = server.ip;
    person->server_port = server.port;
    const std::uint8_t state = person->state;
    AddFriendToFriendGroup(std::move(person), r.u8(at + l::kGroup));
    links_[code].reported = r.address(at + l::kOwnAddress);
    if (state != kStateOffline) StartConnect(1, r.address(at + l::kOwnAddress), code);
  }
  ShowFriendList();
  SaveFriendFile();
}

void TManager::DealFriendMessage(const RecordReader& r) {
  namespace o = fw::online;
  const std::size_t count = r.u16(o::kCount);
  if (!r.has(o::kHeaderSize, count * o::kEntrySize)) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = o::kHeaderSize + i * o::kEntrySize;
    const std::uint32_t code = r.u32(at + o::kUser);
    TFriend* person = GlobalManager->GetFriendInfo(code);
    if (!person) continue;
    const std::uint8_t state = r.u8(at + o::kState);
    if (state > kStateInvisible) continue;
    person->camera = r.u8(at + o::kCamera);
    person->user_type = r.u8(at + o::kUserType);
    WireAddress server = r.address(at + o::kServer);
    person->server_ip = server.ip;
    person->server_port = server.port;
    if (person->group_id != fw::kBlockGroup) ShowFriendLineMsg(state, *person, false);
    StartConnect(1, r.address(at + o::kOwnAddress), code);
  }
  ShowFriendList();
}

void TManager::DealReturnFriendGroupInfo(const RecordReader& r) {
  namespace res = fw::group_result;
  if (r.u32(res::kTarget) != MyCode()) return;
  const std::uint32_t id = r.u32(res::kGroup);
  switch (r.u8(res::kOperation)) {
    case fw::group_op::kSave: {
      if (id <= fw::kBlockGroup || id > 255) return;
      TFriendGroupInfo* group = FindGroup(id);
      if (!group) group = &InsertGroup(id);
      group->name = r.text(res::kName, 40);
      group->expanded = 1;
      break;
    }
    case fw::group_op::kDelete: {
      auto& list = GlobalManager->FriendGroupList;
      std::erase_if(
          list, [id](const auto& g) { return g->id == id && g->id > fw::kBlockGroup && g->members.empty(); });
      break;
    }
    case fw::group_op::kMove: {
      const std::uint32_t code = r.u32(res::kFriend);
      TFriend* person = GlobalManager->GetFriendInfo(code);
      TFriendGroupInfo* target = FindGroup(id);
      if (!person || !target) return;
      const bool from_block = person->group_id == fw::kBlockGroup;
      if (id == fw::kBlockGroup && person->state != kStateOffline) {
        SendUserState(*person, kStateOffline, false);
      }
      AddFriendToFriendGroup(TakeFriend(code), id);
      if (id == fw::kBlockGroup) {
        // Its presence is hidden from now on.
        if (person->remote != 0) UDPDisConnect(static_cast<std::uint16_t>(person->remote));
        person->remote = 0;
        person->state = kStateOffline;
      }
      if (from_block && id != fw::kBlockGroup) {
        SendUserState(*person, MyState(), true);
        SendConnectMsg(*person);
      }
      target->expanded = 1;
      SaveFriendFile();
      break;
    }
    default:
      return;
  }
  SaveGroupFile();
  ShowFriendList();
}

void TManager::DealSearchUserMessage(const RecordReader& r) {
  namespace h = fw::search_result;
  if (r.u32(h::kTarget) != MyCode() || !search_form_) return;
  const std::size_t count = r.u8(h::kCount);
  if (!r.has(h::kHeaderSize, count * h::kEntrySize)) return;
  for (std::size_t i = 0; i < count; ++i)
    if (auto hit = TSearchHit::Read(r, h::kHeaderSize + i * h::kEntrySize)) search_results_.push_back(*hit);
  const std::size_t first = static_cast<std::size_t>(page_ - 1) * 10;
  std::vector<TSearchHit> rows;
  for (std::size_t i = first; i < search_results_.size() && i < first + 10; ++i)
    rows.push_back(search_results_[i]);
  search_form_->ShowResults(rows, page_, search_results_.size() > 9, search_results_.size() >= first + 10,
                            r.u32(h::kOnlineUsers));
}

void TManager::DealReturnUserInfo(const RecordReader& r) {
  namespace p = fw::profile;
  if (r.u32(p::kTarget) != MyCode()) return;
  const std::uint8_t purpose = r.u8(p::kPurpose);
  if (purpose == 1) return;
  const std::uint32_t code = r.u32(p::kSubject);
  TFriend* person = GlobalManager->GetFriendInfo(code);
  std::unique_ptr<TFriend> detached;
  if (!person) {
    detached = std::make_unique<TFriend>();
    detached->SetUserCode(code);
    person = detached.get();
  }
  auto fill = [&](TUser& u) {
    u.nickname = r.text(p::kNickname, 40);
    u.sex = r.u8(p::kSex);
    u.age = r.u8(p::kAge);
    u.face = r.u8(p::kFace);
    u.email = r.text(p::kEmail, 40);
    u.telephone = r.text(p::kPhone, 20);
    u.occupation = r.text(p::kOccupation, 20);
    u.address = r.text(p::kAddress, 60);
    u.province = r.text(p::kProvince, 20);
    u.city = r.text(p::kCity, 20);
    u.camera = r.u8(p::kCamera);
    u.level_points = r.u32(p::kLevelPoints);
  };
  fill(*person);
  std::string intro = r.text(p::kIntroduction, 255);
  for (std::size_t at; (at = intro.find("#13#10")) != std::string::npos;) intro.replace(at, 6, "\r\n");
  person->introduction = intro;
  person->profile_loaded = 1;
  WireAddress server = r.address(p::kServer);
  if (Usable(server)) {
    person->server_ip = server.ip;
    person->server_port = server.port;
  }
  if (code == MyCode()) {
    TMe& me = *GlobalManager->Me;
    fill(me);
    me.current_exp = r.u32(p::kExperience);
    me.next_level_exp = r.u32(p::kNextExperience);
  }
  if (!detached) SaveFriendFile();
  verifying_.erase(code);
  if (purpose == fw::profile_request::kFriendAdded) {
    if (!detached) StartConnect(1, r.address(p::kOwnAddress), code);
    ShowFriendList();
    return;
  }
  QPointer<TUserInfoForm>& form = info_forms_[code];
  if (!form) form = new TUserInfoForm(code);
  form->Fill(*person);
  form->show();
  form->raise();
  SendPluginMessage("KivChat", kMsgRefreshChat, code);
}

void TManager::DealQuestData(std::uint16_t remote, const RecordReader& r) {
  namespace pq = fw::photo_request;
  const std::uint32_t requester = r.u32(pq::kRequester);
  TFriend* person = GlobalManager->GetFriendInfo(requester);
  if (r.u32(pq::kTarget) != MyCode() || r.u8(pq::kKind) != pq::kCustomPhoto || !person) return;
  // Only over the direct connection to that friend.
  if (person->remote == 0 || person->remote != remote || person->group_id == fw::kBlockGroup) return;
  if (GlobalManager->SetupInfo.UseCustomPhoto == 0) return;
  std::optional<Bytes> photo = ReadPhoto(GlobalManager->UserFolder() / "FriendFace" / "Me.pho");
  if (!photo) return;
  Bytes message(fw::photo::kHeaderSize + photo->size());
  RecordWriter(message.data(), fw::photo::kHeaderSize)
      .u32(0, fw::kPhoto)
      .u32(fw::photo::kTarget, requester)
      .u32(fw::photo::kSender, MyCode())
      .u32(fw::photo::kSizeField, static_cast<std::uint32_t>(photo->size()));
  std::copy(photo->begin(), photo->end(), message.begin() + fw::photo::kHeaderSize);
  UDPSendData(remote, message.data(), static_cast<std::uint32_t>(message.size()), fw::photo::kChannel, 0, 0);
}

void TManager::DealFriendPhoto(std::uint16_t remote, const RecordReader& r) {
  namespace ph = fw::photo;
  const std::uint32_t code = r.u32(ph::kSender);
  TFriend* person = GlobalManager->GetFriendInfo(code);
  if (r.u32(ph::kTarget) != MyCode() || !person || person->state != kStateOnline) return;
  if (person->remote == 0 || person->remote != remote) return;
  const std::uint32_t size = r.u32(ph::kSizeField);
  if (size == 0 || size > ph::kMaxBytes || !r.has(ph::kHeaderSize, size)) return;
  std::span<const std::uint8_t> bytes = r.bytes(ph::kHeaderSize, size);
  std::error_code ec;
  std::filesystem::create_directories(GlobalManager->UserFolder() / "FriendFace", ec);
  if (!WriteFileAtomic(GlobalManager->PhotoPath(code), bytes)) return;
  SendPluginMessage("KivChat", kMsgRefreshChat, code);
  ShowFriendList();
}

void TManager::DealPrayFriend(std::uint16_t remote, const RecordReader& r) {
  namespace iv = fw::invite;
  const std::uint32_t code = r.u32(iv::kSender);
  TFriend* person = GlobalManager->GetFriendInfo(code);
  if (r.u32(iv::kTarget) != MyCode() || !person || person->group_id == fw::kBlockGroup ||
      !Trusted(remote, code))
    return;
  last_invitation_ = Bytes(r.bytes(0, iv::kSize).begin(), r.bytes(0, iv::kSize).end());
  if (GlobalManager->SetupInfo.RefuseRoomInvite != 0) return;
  QTimer::singleShot(kInvitationDelayMs, this, [this] { ShowInvitation(); });
}

void TManager::ShowInvitation() {
  if (!last_invitation_) return;
  namespace iv = fw::invite;
  RecordReader r(*last_invitation_);
  const std::uint32_t code = r.u32(iv::kSender), room = r.u32(iv::kRoom);
  const std::uint8_t kind = r.u8(iv::kKind);
  last_invitation_.reset();
  TFriend* person = GlobalManager->GetFriendInfo(code);
  if (!person) return;
  const std::string nick = person->nickname.str();
  if (kind == iv::kInvite) {
    const bool yes = GlobalManager->ShowMessage(
                         Q("你的好友" + nick + "想要邀请你进入聊天室" + std::to_string(room) + ",是否同意？"),
                         kMessageQuestion) == 1;
    person = GlobalManager->GetFriendInfo(code);  // the question let other messages run
    if (!person) return;
    SendPrayFriend(*person, room, yes ? iv::kAccepted : iv::kRefused);
    if (!yes) return;
    PluginManager->StartPlugin(room_lobby_messages::kPlugin);
    std::uint32_t room_id = room;
    if (!PluginManager->DealMessage(room_lobby_messages::kPlugin, room_lobby_messages::kMsgEnterRoomLater,
                                    &room_id, sizeof room_id))
      GlobalManager->ShowMessage(QStringLiteral("系统检测到多人聊天室尚未加载，此操作无法继续。"));
  } else if (kind == iv::kRefused) {
    GlobalManager->ShowMessage(Q("好友" + nick + "拒绝了你的视频聊天室邀请。"));
  } else if (kind == iv::kAccepted) {
    GlobalManager->ShowMessage(Q("好友" + nick + "同意了你的视频聊天室邀请。"));
  }
}

}  // namespace kiv::friends
