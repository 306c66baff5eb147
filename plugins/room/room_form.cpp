#include "room_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>

#include "controls/plain_label.h"
#include "declare/declare.h"
#include "manager/global_manager.h"
#include "protocol/room.h"
#include "room_manager.h"
#include "room_rules.h"

namespace kiv::room {

namespace rw = room_wire;
using rw::TStateKind;

namespace {

constexpr int kPaneLines = 500;

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPlainTextEdit* MakePane(const char* name, QWidget* parent) {
  auto* pane = new QPlainTextEdit(parent);
  pane->setObjectName(QLatin1String(name));
  pane->setReadOnly(true);
  // A pane keeps the newest notices only: a flood of them does not grow it without end.
  pane->setMaximumBlockCount(kPaneLines);
  return pane;
}

// The member's marks: "麦" holding a microphone, "视" sending video, "序" waiting in the queue.
QString Marks(const TMember& member) {
  QStringList marks;
  if (member.speaking) marks << QStringLiteral("麦");
  if (member.video_on) marks << QStringLiteral("视");
  if (member.in_queue) marks << QStringLiteral("序");
  return marks.join(QLatin1Char(' '));
}

// What a kick by user code may be given to: the deputy owner kicks no member of user types 6 to 8,
// and a temporary administrator kicks nobody.
bool MayKick(const TMember& me, const TMember& member) {
  if (me.role == rw::kRoleTemporaryManager) return false;
  return !(me.role == rw::kRoleDeputy && member.user_type >= 6 && member.user_type <= 8);
}

}  // namespace

TRoomForm::TRoomForm(TManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
  setObjectName(QStringLiteral("RoomForm"));
  auto* layout = new QVBoxLayout(this);
  title_ = PlainLabel(this, "RoomTitle");
  explain_ = PlainLabel(this, "RoomExplain");
  explain_->setWordWrap(true);
  layout->addWidget(title_);
  layout->addWidget(explain_);

  auto* split = new QSplitter(this);
  auto* members = new QWidget(split);
  auto* member_layout = new QVBoxLayout(members);
  member_layout->setContentsMargins(0, 0, 0, 0);
  auto* counts = new QHBoxLayout;
  member_count_ = PlainLabel(members, "MemberCount");
  queue_count_ = PlainLabel(members, "QueueCount");
  counts->addWidget(member_count_);
  counts->addWidget(queue_count_);
  counts->addStretch(1);
  member_layout->addLayout(counts);
  member_list_ = new QTreeWidget(members);
  member_list_->setObjectName(QStringLiteral("MemberList"));
  member_list_->setHeaderLabels(
      {QStringLiteral("号码"), QStringLiteral("昵称"), QStringLiteral("身份"), QStringLiteral("状态")});
  member_list_->setRootIsDecorated(false);
  // Every column fits without scrolling sideways: the nickname takes the room that is left, and the
  // list is wide enough for a long nickname, the longest role and all three marks.
  QHeaderView* header = member_list_->header();
  header->setStretchLastSection(false);
  for (int column : {kCodeColumn, kRoleColumn, kStateColumn})
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(kNicknameColumn, QHeaderView::Stretch);
  member_list_->setMinimumWidth(member_list_->fontMetrics().horizontalAdvance(
                                    QStringLiteral("0000000000 一二三四五六 临时管理员 麦 视 序")) +
                                4 * member_list_->fontMetrics().averageCharWidth() * 2);
  member_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(member_list_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QTreeWidgetItem* row = member_list_->itemAt(at);
    if (!row) return;
    if (QMenu* menu = PrepareMenu(row->data(kCodeColumn, Qt::UserRole).toUInt()))
      menu->popup(member_list_->viewport()->mapToGlobal(at));
  });
  member_layout->addWidget(member_list_, 1);

  auto* panes = new QSplitter(Qt::Vertical, split);
  public_pane_ = MakePane("PublicPane", panes);
  private_pane_ = MakePane("PrivatePane", panes);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

  auto* buttons = new QHBoxLayout;
  speak_button_ = new QPushButton(this);
  speak_button_->setObjectName(QStringLiteral("SpeakButton"));
  connect(speak_button_, &QPushButton::clicked, this, [this] { manager_.RequestSpeak(); });
  leave_button_ = new QPushButton(QStringLiteral("退出聊天室"), this);
  leave_button_->setObjectName(QStringLiteral("LeaveButton"));
  connect(leave_button_, &QPushButton::clicked, this, [this] { manager_.Leave(); });
  buttons->addWidget(speak_button_);
  buttons->addStretch(1);
  buttons->addWidget(leave_button_);
  layout->addLayout(buttons);

  BuildMenu();
  ShowRoom();
  ShowOwnState();
  ShowCounts();
}

void TRoomForm::BuildMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("MemberMenu"));
  auto add = [this](const char* name, const QString& caption, bool checkable, auto command) {
    QAction* action = menu_->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, command] {
      if (menu_member_ != 0) command(menu_member_);
    });
    return action;
  };
  text_ban_ = add("TextBanAction", QStringLiteral("禁止文字聊天"), true,
                  [this](std::uint32_t code) { manager_.ToggleBan(code, TStateKind::kTextBan); });
  audio_ban_ = add("AudioBanAction", QStringLiteral("禁止音频聊天"), true,
                   [this](std::uint32_t code) { manager_.ToggleBan(code, TStateKind::kAudioBan); });
  video_ban_ = add("VideoBanAction", QStringLiteral("禁止视频聊天"), true,
                   [this](std::uint32_t code) { manager_.ToggleBan(code, TStateKind::kVideoBan); });
  speak_ = add("SpeakAction", QStringLiteral("允许发言"), false,
               [this](std::uint32_t code) { manager_.ToggleSpeaker(code); });
  kick_ = add("KickAction", QStringLiteral("踢出该用户号码"), false,
              [this](std::uint32_t code) { manager_.Kick(code, kKickByCode); });
  temporary_ = add("TemporaryManagerAction", QStringLiteral("临时管理员"), true,
                   [this](std::uint32_t code) { manager_.ToggleTemporaryManager(code); });
}

QMenu* TRoomForm::PrepareMenu(std::uint32_t code) {
  menu_member_ = 0;
  const TMember* me = manager_.Me();
  const TMember* member = manager_.GetRoomMember(code);
  if (!me || !member || member == me || IsHiddenMember(member->user_type, APPTYPE)) return nullptr;
  const bool acts = manager_.CheckManager(*member);
  const bool promotes = (member->role == rw::kRoleMember || member->role == rw::kRoleTemporaryManager) &&
                        me->role >= rw::kRoleManager && me->role <= rw::kRoleDeputy;
  for (QAction* action : {text_ban_, audio_ban_, video_ban_, speak_}) action->setVisible(acts);
  kick_->setVisible(acts && MayKick(*me, *member));
  temporary_->setVisible(promotes);
  if (!acts && !promotes) return nullptr;
  text_ban_->setChecked(member->text_banned);
  audio_ban_->setChecked(member->audio_banned);
  video_ban_->setChecked(member->video_banned);
  speak_->setText(member->speaking ? QStringLiteral("取消发言") : QStringLiteral("允许发言"));
  temporary_->setChecked(member->role == rw::kRoleTemporaryManager);
  menu_member_ = code;
  return menu_;
}

QTreeWidgetItem* TRoomForm::Row(std::uint32_t code) const {
  for (int i = 0; i < member_list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = member_list_->topLevelItem(i);
    if (row->data(kCodeColumn, Qt::UserRole).toUInt() == code) return row;
  }
  return nullptr;
}

int TRoomForm::PlaceOf(const TMember& member, const QTreeWidgetItem* row) const {
  int place = 0;
  for (int i = 0; i < member_list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* other = member_list_->topLevelItem(i);
    if (other == row) continue;
    const TMember* listed = manager_.GetRoomMember(other->data(kCodeColumn, Qt::UserRole).toUInt());
    if (listed && ListedBefore(*listed, member)) ++place;
  }
  return place;
}

void TRoomForm::ShowMember(const TMember& member) {
  QTreeWidgetItem* row = Row(member.UserCode());
  if (row)
    member_list_->takeTopLevelItem(member_list_->indexOfTopLevelItem(row));
  else
    row = new QTreeWidgetItem;
  row->setData(kCodeColumn, Qt::UserRole, member.UserCode());
  row->setText(kCodeColumn, QString::number(member.UserCode()));
  row->setText(kNicknameColumn, Q(member.nickname.str()));
  row->setText(kRoleColumn, Q(RoleText(member.role)));
  row->setText(kStateColumn, Marks(member));
  member_list_->insertTopLevelItem(PlaceOf(member, row), row);
  ShowCounts();
}

void TRoomForm::RemoveMember(std::uint32_t code) {
  delete Row(code);
  ShowCounts();
}

void TRoomForm::ShowCounts() {
  member_count_->setText(QStringLiteral("成员(%1)").arg(member_list_->topLevelItemCount()));
  queue_count_->setText(QStringLiteral("麦序(%1)").arg(manager_.Queue().size()));
  const std::uint8_t kind = manager_.RoomKind();
  queue_count_->setVisible(!IsSmallRoom(kind) && kind != kTextRoom);
}

void TRoomForm::ShowQueue() { ShowCounts(); }

void TRoomForm::ShowOwnState() {
  const TMember* me = manager_.Me();
  const bool holds = me && (me->speaking || me->in_queue);
  speak_button_->setText(holds ? QStringLiteral(" 取消发言") : QStringLiteral(" 申请发言"));
}

void TRoomForm::ShowRoom() {
  const std::optional<TRoomInfo>& room = manager_.Room();
  if (!room) return;
  title_->setText(Q(room->RoomName.Text()) + QStringLiteral("[%1]").arg(room->RoomID));
  explain_->setText(Q(room->Description.Text()).replace(QStringLiteral("#13#10"), QStringLiteral(" ")));
  ShowCounts();
}

void TRoomForm::ShowNotice(const TNotice& notice) {
  Pane(notice.pane)->appendPlainText(Q(notice.PlainText()));
}

void TRoomForm::closeEvent(QCloseEvent* event) {
  // Closing the room's own window leaves the room.
  manager_.Leave();
  event->accept();
}

}  // namespace kiv::room
