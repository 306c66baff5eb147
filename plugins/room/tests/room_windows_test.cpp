// The room window against the scripted room server: what it shows of the members and the notices,
// the speak button, the member menu's commands and where the window lives.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTreeWidget>

#include "room_fixture.h"

namespace kiv {
namespace {

using room::TPane;
using room::TRoomForm;

QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

TEST_F(RoomTest, MemberListShowsRolesMarksAndOrder) {
  Enter(2, 1,
        {Entry(10009, "普通"), Entry(10004, "临管", rw::kRoleTemporaryManager),
         Entry(10003, "室主", rw::kRoleOwner), Entry(10005, "副室主", rw::kRoleDeputy),
         Entry(10007, "巡管", 0, 4)});
  QTreeWidget* list = Form()->MemberList();
  EXPECT_EQ(Column(list, TRoomForm::kCodeColumn), (QStringList{"10003", "10001", "10004", "10005", "10009"}));
  EXPECT_EQ(Column(list, TRoomForm::kRoleColumn),
            (QStringList{QStringLiteral("室主"), QStringLiteral("管理员"), QStringLiteral("临时管理员"),
                         QStringLiteral("副室主"), QString()}));
  EXPECT_EQ(Form()->findChild<QLabel*>(QStringLiteral("MemberCount"))->text(), QStringLiteral("成员(5)"));
  room_.Send(State(10009, 10009, TStateKind::kQueue, 1));
  room_.Send(State(10004, 10004, TStateKind::kMicrophone, 1));
  room_.Send(State(10004, 10004, TStateKind::kVideo, 1));
  ASSERT_TRUE(
      RunUntil([&] { return Form()->Row(10004)->text(TRoomForm::kStateColumn) == QStringLiteral("麦 视"); }));
  EXPECT_EQ(Form()->Row(10009)->text(TRoomForm::kStateColumn), QStringLiteral("序"));
  // At its narrowest the list still shows every column whole, the marks last.
  Form()->show();
  list->setFixedWidth(list->minimumWidth());
  ASSERT_TRUE(RunUntil([&] { return list->width() == list->minimumWidth(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
  const QHeaderView* header = list->header();
  EXPECT_LE(
      header->sectionViewportPosition(TRoomForm::kStateColumn) + header->sectionSize(TRoomForm::kStateColumn),
      list->viewport()->width());
  EXPECT_GE(header->sectionSize(TRoomForm::kStateColumn),
            list->fontMetrics().horizontalAdvance(QStringLiteral("麦 视")));
  EXPECT_EQ(Form()->findChild<QLabel*>(QStringLiteral("QueueCount"))->text(), QStringLiteral("麦序(1)"));
  // A member who arrives takes its place in the order; one who leaves is gone.
  room_.Send(Arrival(Entry(10002, "新人")));
  room_.Send(Arrival(Entry(10009, "普通"), false));
  Barrier();
  EXPECT_EQ(Column(list, TRoomForm::kCodeColumn), (QStringList{"10003", "10001", "10002", "10004", "10005"}));
  EXPECT_EQ(Form()->findChild<QLabel*>(QStringLiteral("QueueCount"))->text(), QStringLiteral("麦序(0)"));
}

TEST_F(RoomTest, TextFromTheNetworkIsShownAsItIs) {
  Enter(2, 0, {Entry(10002, "<b>粗</b>")});
  room_.Send(Arrival(Entry(10004, "<i>斜</i>"), true, 0));
  ASSERT_TRUE(LineShown(TPane::kPublic, "<i>斜</i>[10004]进入聊天室..."));
  EXPECT_EQ(Form()->Row(10002)->text(TRoomForm::kNicknameColumn), QStringLiteral("<b>粗</b>"));
  EXPECT_EQ(Form()->Pane(TPane::kPublic)->toPlainText().contains(QStringLiteral("<i>")), true);
}

TEST_F(RoomTest, MemberMenuSendsTheCommands) {
  Enter(2, rw::kRoleOwner, {Entry(10002, "其他"), Entry(10004, "管理", rw::kRoleManager)});
  // No menu on myself.
  EXPECT_EQ(Form()->PrepareMenu(kMe), nullptr);
  QMenu* menu = Form()->PrepareMenu(10002);
  ASSERT_NE(menu, nullptr);
  auto action = [&](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
  for (const char* name : {"TextBanAction", "AudioBanAction", "VideoBanAction", "SpeakAction", "KickAction",
                           "TemporaryManagerAction"})
    EXPECT_TRUE(action(name)->isVisible()) << name;
  EXPECT_EQ(action("SpeakAction")->text(), QStringLiteral("允许发言"));
  struct Case {
    const char* action;
    TStateKind kind;
    std::uint8_t value, extra;
  };
  for (const Case& c : {Case{"TextBanAction", TStateKind::kTextBan, 1, 0},
                        Case{"AudioBanAction", TStateKind::kAudioBan, 1, 0},
                        Case{"VideoBanAction", TStateKind::kVideoBan, 1, 0},
                        Case{"SpeakAction", TStateKind::kMicrophone, 1, 0},
                        Case{"KickAction", TStateKind::kKick, 1, room::kKickByCode},
                        Case{"TemporaryManagerAction", TStateKind::kTemporaryManager, 1, 0}}) {
    SCOPED_TRACE(c.action);
    const std::size_t sent = room_.Received(rw::kMemberState).size();
    ASSERT_NE(Form()->PrepareMenu(10002), nullptr);
    action(c.action)->trigger();
    ASSERT_TRUE(room_.Got(rw::kMemberState, sent + 1));
    const std::optional<rw::TMemberState> state = room_.LastState();
    EXPECT_EQ(state->kind, static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(state->value, c.value);
    EXPECT_EQ(state->extra, c.extra);
    EXPECT_EQ(state->operator_code, kMe);
    EXPECT_EQ(state->target, 10002u);
  }
  // The menu shows the member as the server says it is: banned, speaking.
  room_.Send(State(kMe, 10002, TStateKind::kTextBan, 1));
  room_.Send(State(kMe, 10002, TStateKind::kMicrophone, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(10002)->speaking; }));
  ASSERT_NE(Form()->PrepareMenu(10002), nullptr);
  EXPECT_TRUE(action("TextBanAction")->isChecked());
  EXPECT_EQ(action("SpeakAction")->text(), QStringLiteral("取消发言"));
  action("TextBanAction")->trigger();
  ASSERT_TRUE(RunUntil([&] { return room_.LastState()->kind == 1 && room_.LastState()->value == 0; }));
}

TEST_F(RoomTest, MemberMenuFollowsWhoMayActOnWhom) {
  // An administrator: the owner and another administrator are out of reach; a member is not.
  Enter(2, rw::kRoleManager,
        {Entry(10002, "室主", rw::kRoleOwner), Entry(10004, "管理", rw::kRoleManager), Entry(10005, "成员")});
  EXPECT_EQ(Form()->PrepareMenu(10002), nullptr);
  EXPECT_EQ(Form()->PrepareMenu(10004), nullptr);
  QMenu* menu = Form()->PrepareMenu(10005);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("KickAction"))->isVisible());
  Stop();
  // A temporary administrator acts on members but kicks nobody and promotes nobody.
  Enter(2, rw::kRoleTemporaryManager, {Entry(10005, "成员")});
  menu = Form()->PrepareMenu(10005);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("TextBanAction"))->isVisible());
  EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("KickAction"))->isVisible());
  EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("TemporaryManagerAction"))->isVisible());
  Stop();
  // A member: no menu at all.
  Enter(2, 0, {Entry(10005, "成员")});
  EXPECT_EQ(Form()->PrepareMenu(10005), nullptr);
}

TEST_F(RoomTest, RoomWindowLivesInTheLobbysRoomTab) {
  QWidget tab;
  tab.setLayout(new QVBoxLayout);
  GlobalManager->RoomTabPage = &tab;
  Enter();
  EXPECT_EQ(Form()->parentWidget(), &tab);
  EXPECT_FALSE(Form()->isWindow());
  Stop();
  EXPECT_EQ(tab.findChild<TRoomForm*>(), nullptr);
  GlobalManager->RoomTabPage = nullptr;
  // Without a lobby window it is a window of its own; closing it leaves the room.
  Enter();
  EXPECT_TRUE(Form()->isWindow());
  EXPECT_EQ(Form()->windowTitle(), QStringLiteral("聊天室测试房间[5001]"));
  Form()->close();
  ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
}

TEST_F(RoomTest, LeaveButtonStopsThePlugin) {
  Enter();
  Form()->findChild<QPushButton*>(QStringLiteral("LeaveButton"))->click();
  ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
}

}  // namespace
}  // namespace kiv
