// Member states (0x50020) as the room server decides them: bans, microphones, video, the microphone
// queue, kicks and temporary administrators, with the notices each gives from the user's point of
// view (the target, a room manager, a member).
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room_lobby.h"
#include "room_manager.h"
#include "room_rules.h"
#include "room_view.h"

namespace kiv::room {

namespace rw = room_wire;
using rw::TStateKind;

void TManager::DealMemberState(std::span<const std::uint8_t> message) {
  const std::optional<rw::TMemberState> m = rw::ReadMemberState(message);
  if (!m || !Me() || !view_->Built() || !room_ || m->room != room_->RoomID) return;
  TMember* target = members_.Find(m->target);
  if (!target) return;
  const TMember* op = members_.Find(m->operator_code);
  switch (static_cast<TStateKind>(m->kind)) {
    case TStateKind::kTextBan:
    case TStateKind::kAudioBan:
    case TStateKind::kVideoBan:
      DealBan(*target, op, *m);
      break;
    case TStateKind::kMicrophone:
      if (!DealMicrophone(*target, op, *m)) return;
      break;
    case TStateKind::kVideo:
      target->video_on = m->value == 1;
      break;
    case TStateKind::kQueue:
      DealQueue(*target, m->value == 1);
      break;
    case TStateKind::kKick:
      DealKick(*target, op, *m);
      return;
    case TStateKind::kTemporaryManager:
      DealTemporaryManager(*target, op, *m);
      break;
    default:
      // The hello counts only on a member's own connection; a private talk the room does not act on.
      return;
  }
  ChangeMemberState(*target);
}

void TManager::DealBan(TMember& target, const TMember* op, const rw::TMemberState& m) {
  const bool on = m.value == 1;
  const auto kind = static_cast<TStateKind>(m.kind);
  const char* what = "文字聊天。";
  if (kind == TStateKind::kTextBan) {
    target.text_banned = on;
  } else if (kind == TStateKind::kAudioBan) {
    target.audio_banned = on;
    what = "音频聊天。";
  } else {
    target.video_banned = on;
    what = "视频聊天。";
  }
  const std::string change = std::string(on ? "禁止" : "恢复") + what;
  if (target.UserCode() == MyCode()) {
    ShowNotice(TNotice{TPane::kPrivate, kNoticeColour, {}}.Text("你被管理员" + change));
    if (on && kind == TStateKind::kAudioBan) ReleaseMicrophone();
    if (on && kind == TStateKind::kVideoBan && target.video_on) SwitchVideoOff();
    return;
  }
  TNotice notice;
  notice.Link(target);
  if (IHoldRole())
    notice.Text("被管理员").Link(op, m.operator_code).Text(change);
  else
    notice.Text("被管理员" + change);
  ShowNotice(notice);
}

bool TManager::DealMicrophone(TMember& target, const TMember* op, const rw::TMemberState& m) {
  const bool take = m.value == 1;
  const bool small = IsSmallRoom(RoomKind());
  const bool mine = target.UserCode() == MyCode();
  const bool by_manager = m.operator_code != m.target;
  if (take) {
    // Outside small rooms a speaker needs a free speaker display; without one nothing changes.
    if (!small && target.display == 0 && !AttachDisplay(target)) return false;
    if (mine) {
      const bool asked = m.operator_code == MyCode();
      ShowNotice(
          TNotice{TPane::kPrivate, kNoticeColour, {}}.Text(asked ? "你申请了发言。" : "你被允许发言。"));
      media_.OpenOwnMicrophone();
    } else {
      TNotice notice;
      notice.Link(target);
      if (by_manager && IHoldRole())
        notice.Text("被管理员").Link(op, m.operator_code).Text("允许了发言。");
      else
        notice.Text("申请了发言。");
      ShowNotice(notice);
      media_.StartSpeaker(target);
    }
  } else if (target.speaking) {
    target.video_on = false;
    if (mine) {
      media_.CloseOwnMicrophone();
      const bool gave_up = m.operator_code == MyCode();
      ShowNotice(
          TNotice{TPane::kPrivate, kNoticeColour, {}}.Text(gave_up ? "你取消了发言。" : "你被取消发言。"));
    } else {
      TNotice notice;
      notice.Link(target);
      if (by_manager && IHoldRole()) notice.Text("被管理员").Link(op, m.operator_code);
      ShowNotice(notice.Text("取消了发言。"));
      media_.StopSpeaker(target);
    }
    if (!small) ReleaseDisplay(target);
  } else {
    // A member who did not speak: only its flags.
    target.video_on = false;
  }
  target.speaking = take;
  LeaveQueue(target);
  return true;
}

void TManager::DealQueue(TMember& target, bool join) {
  if (!join) {
    LeaveQueue(target);
    return;
  }
  target.in_queue = true;
  if (std::find(queue_.begin(), queue_.end(), target.UserCode()) == queue_.end()) {
    queue_.push_back(target.UserCode());
    view_->QueueChanged();
  }
}

void TManager::LeaveQueue(TMember& member) {
  member.in_queue = false;
  if (std::erase(queue_, member.UserCode()) > 0) view_->QueueChanged();
}

void TManager::DealKick(TMember& target, const TMember* op, const rw::TMemberState& m) {
  if (target.UserCode() == MyCode()) {
    leaving_ = true;
    TRoomInfo record = *room_;
    if (PluginManager)
      PluginManager->DealMessage(room_lobby_messages::kPlugin, room_lobby_messages::kMsgKickedOut, &record,
                                 sizeof record);
    if (target.speaking) ReleaseMicrophone();
    AsynFunction(kActionStop, kKickedStopMs);
    GlobalManager->ShowMessage(QStringLiteral("你已经被管理员踢出房间。"));
    return;
  }
  TNotice notice;
  notice.Text("用户").Link(target);
  if (IHoldRole())
    notice.Text("被").Link(op, m.operator_code).Text("踢出房间。");
  else
    notice.Text("被踢出房间。");
  ShowNotice(notice);
  DelMemberFromRoom(target.UserCode(), false);
}

void TManager::DealTemporaryManager(TMember& target, const TMember* op, const rw::TMemberState& m) {
  const bool on = m.value == 1;
  target.role = on ? rw::kRoleTemporaryManager : rw::kRoleMember;
  TNotice notice;
  notice.Text("用户").Link(target).Text("被").Link(op, m.operator_code);
  ShowNotice(notice.Text(on ? "升级为临时管理员。" : "取消了临时管理员。"));
}

}  // namespace kiv::room
