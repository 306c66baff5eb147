// Inside a room with real clients against the real server (SQLite) on loopback: the member 10001 is
// the client in this process, the owner 10003 and the administrator 10002 are real clients in
// processes of their own (room_peer.h); protocol clients play members where a test is about what a
// client does with a server's or a member's message.
#include <signal.h>

#include <atomic>
#include <thread>

#include "room_client.h"
#include "room_client_fixture.h"
#include "room_peer.h"
#include "server_fixture.h"
#include "udp_interface.h"

namespace kiv::room_e2e {
namespace {

namespace rw = room_wire;
using rw::TStateKind;

// How a kick names the member: by user code.
constexpr std::uint8_t kKickByCode = 2;

const std::string kOwnerRow = MemberLine(kOwner, "小刚", "室主");
const std::string kManagerRow = MemberLine(kManager, "小红", "管理员");
const std::string kMemberRow = MemberLine(kMember, "小明");

class RoomE2ETest : public TRoomClient<RealServerTest> {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallRoom(app_.path());
    // The client is kept off its server's web site (the default address, where no test server
    // listens): a test here stops the server, and downloads from a stopped site hang, not fail.
    WriteConfig(server_.Login().port);
    // The owner makes 10002 an administrator of the hall through the lobby.
    auto owner = JoinLobbyAs(server_.Login(), kOwner);
    auto added = owner->Collect(lw::kAddManager, kHall, kManager);
    ASSERT_TRUE(added && added->result == 0);
  }

  // The owner and the administrator as peers, each inside the hall and seeing the other.
  void PeersInHall() {
    ASSERT_TRUE(owner_.Start(kOwner, server_.Login().port));
    ASSERT_TRUE(manager_.Start(kManager, server_.Login().port));
    owner_.Enter(kHall);
    ASSERT_TRUE(owner_.Shows(kOwnerRow));
    manager_.Enter(kHall);
    for (TRoomPeer* peer : {&owner_, &manager_}) {
      ASSERT_TRUE(peer->Shows(kOwnerRow));
      ASSERT_TRUE(peer->Shows(kManagerRow));
    }
  }
  // All three inside the hall, every side listing all three.
  void AllInHall() {
    ASSERT_NO_FATAL_FAILURE(PeersInHall());
    SignIn(kMember);
    ASSERT_TRUE(EnterRoom(kHall));
    ASSERT_TRUE(RowsAre({kOwnerRow, kManagerRow, kMemberRow}));
    for (TRoomPeer* peer : {&owner_, &manager_}) ASSERT_TRUE(peer->Shows(kMemberRow));
  }

  // Sends a member state on this client's own room server connection, as the plug-in would.
  static void SendOnRoomConnection(const rw::TMemberState& m) {
    const Bytes message = rw::BuildMemberState(m);
    ASSERT_NE(GlobalManager->RoomServer, 0);
    ASSERT_TRUE(UDPSendData(static_cast<std::uint16_t>(GlobalManager->RoomServer), message.data(),
                            static_cast<std::uint32_t>(message.size()), 0, 0, 0));
  }
  static rw::TMemberState StateFrom(std::uint32_t op, std::uint32_t target, TStateKind kind,
                                    std::uint8_t value, std::uint8_t extra = 0) {
    return {kHall, op, target, static_cast<std::uint8_t>(kind), value, testing::PasswordDigest("kivora"),
            extra};
  }

  // Every side shows `line` among the member rows (the peers after their marks).
  bool EverywhereRow(const std::string& line, std::size_t owner_mark = 0, std::size_t manager_mark = 0) {
    return RowShown(line) && owner_.Shows(line, owner_mark) && manager_.Shows(line, manager_mark);
  }

  TRoomPeer owner_, manager_;
};

TEST_F(RoomE2ETest, ThreeClientsEnterWithAndWithoutThePasswordAndSeeEachOtherComeAndGo) {
  ASSERT_NO_FATAL_FAILURE(PeersInHall());
  // The owner heard the administrator arrive with an entrance phrase naming it.
  EXPECT_TRUE(RunUntil([&] {
    for (const std::string& n : owner_.Notices())
      if (n.find("小红[10002]") != std::string::npos) return true;
    return false;
  }));

  // The member first tries the room behind the password: a wrong answer is refused with its text and
  // the plug-in stops; the right one lets it in.
  SignIn(kMember);
  const QString wrong = QStringLiteral("wrong");
  ASSERT_TRUE(EnterRoom(kPasswordRoom, &wrong));
  EXPECT_TRUE(MessageShown(QStringLiteral("聊天室进入密码错误。")));
  EXPECT_TRUE(RunUntil([] { return !PluginManager->GetPluginWorking(kRoomPlugin); }));
  EXPECT_FALSE(RoomForm());
  ClearMessages();
  const QString right = QStringLiteral("kivora");
  ASSERT_TRUE(EnterRoom(kPasswordRoom, &right));
  ASSERT_TRUE(RowsAre({kMemberRow}));
  EXPECT_EQ(Child<QLabel>(RoomForm(), "RoomTitle")->text(), QStringLiteral("天籁之音[1003]"));

  // Then the hall, without a password: the three of them on every side.
  ASSERT_TRUE(EnterRoom(kHall));
  ASSERT_TRUE(RowsAre({kOwnerRow, kManagerRow, kMemberRow}));
  for (TRoomPeer* peer : {&owner_, &manager_}) {
    EXPECT_TRUE(peer->Shows(kMemberRow));
    EXPECT_TRUE(RunUntil([&] {
      for (const std::string& n : peer->Notices())
        if (n.find("小明[10001]") != std::string::npos) return true;
      return false;
    }));
  }
  EXPECT_EQ(Child<QLabel>(RoomForm(), "MemberCount")->text(), QStringLiteral("成员(3)"));

  // The administrator leaves: the others are told and list two.
  const std::size_t owner_mark = owner_.Mark();
  manager_.Leave();
  EXPECT_TRUE(PaneShows("PublicPane", QStringLiteral("小红[10002]离开聊天室。")));
  EXPECT_TRUE(RowsAre({kOwnerRow, kMemberRow}));
  EXPECT_TRUE(owner_.Gone(kManager, owner_mark));
  EXPECT_TRUE(owner_.Noticed("小红[10002]离开聊天室。", owner_mark));

  // The member leaves through "退出聊天室": the plug-in stops, the owner is alone.
  Child<QPushButton>(RoomForm(), "LeaveButton")->click();
  EXPECT_TRUE(RunUntil([] { return !PluginManager->GetPluginWorking(kRoomPlugin); }));
  EXPECT_TRUE(owner_.Gone(kMember, owner_mark));
  EXPECT_TRUE(owner_.Noticed("小明[10001]离开聊天室。", owner_mark));
}

TEST_F(RoomE2ETest, BansMicrophonesTemporaryAdministratorsAndKicksReachEveryone) {
  ASSERT_NO_FATAL_FAILURE(AllInHall());

  // A ban by the administrator: the member is told in its private pane, the owner who it was.
  ASSERT_TRUE(manager_.Command(kMember, "TextBanAction"));
  EXPECT_TRUE(PaneShows("PrivatePane", QStringLiteral("你被管理员禁止文字聊天。")));
  EXPECT_TRUE(owner_.Noticed("小明[10001]被管理员小红[10002]禁止文字聊天。"));

  // The member asks for a microphone: without AutoSpeak it waits in the queue, and everyone sees it.
  Child<QPushButton>(RoomForm(), "SpeakButton")->click();
  EXPECT_TRUE(EverywhereRow(MemberLine(kMember, "小明", "", "序")));
  EXPECT_EQ(Child<QLabel>(RoomForm(), "QueueCount")->text(), QStringLiteral("麦序(1)"));
  EXPECT_EQ(Child<QPushButton>(RoomForm(), "SpeakButton")->text(), QStringLiteral(" 取消发言"));
  // The administrator gives it the microphone from the queue.
  ASSERT_TRUE(manager_.Command(kMember, "SpeakAction"));
  EXPECT_TRUE(EverywhereRow(MemberLine(kMember, "小明", "", "麦")));
  EXPECT_TRUE(PaneShows("PrivatePane", QStringLiteral("你被允许发言。")));
  EXPECT_TRUE(owner_.Noticed("小明[10001]被管理员小红[10002]允许了发言。"));
  EXPECT_EQ(Child<QLabel>(RoomForm(), "QueueCount")->text(), QStringLiteral("麦序(0)"));

  // The owner makes the member a temporary administrator and takes it back.
  ASSERT_TRUE(owner_.Command(kMember, "TemporaryManagerAction"));
  EXPECT_TRUE(EverywhereRow(MemberLine(kMember, "小明", "临时管理员", "麦")));
  EXPECT_TRUE(PaneShows("PublicPane", QStringLiteral("用户小明[10001]被小刚[10003]升级为临时管理员。")));
  EXPECT_TRUE(manager_.Noticed("用户小明[10001]被小刚[10003]升级为临时管理员。"));
  const std::size_t owner_mark = owner_.Mark(), manager_mark = manager_.Mark();
  ASSERT_TRUE(owner_.Command(kMember, "TemporaryManagerAction"));
  EXPECT_TRUE(EverywhereRow(MemberLine(kMember, "小明", "", "麦"), owner_mark, manager_mark));
  EXPECT_TRUE(PaneShows("PublicPane", QStringLiteral("用户小明[10001]被小刚[10003]取消了临时管理员。")));

  // The administrator kicks the member by its code: the member is told and leaves, the others see
  // who did it, and the member's next entry is refused.
  ClearMessages();
  ASSERT_TRUE(manager_.Command(kMember, "KickAction"));
  EXPECT_TRUE(MessageShown(QStringLiteral("你已经被管理员踢出房间。")));
  EXPECT_TRUE(RunUntil([] { return !PluginManager->GetPluginWorking(kRoomPlugin); }));
  for (TRoomPeer* peer : {&owner_, &manager_}) {
    EXPECT_TRUE(peer->Gone(kMember));
    EXPECT_TRUE(peer->Noticed("用户小明[10001]被小红[10002]踢出房间。"));
  }
  ClearMessages();
  ASSERT_TRUE(EnterRoom(kHall));
  EXPECT_TRUE(MessageShown(QStringLiteral("你已经被聊天室管理员列入黑名单。")));
  EXPECT_TRUE(RunUntil([] { return !PluginManager->GetPluginWorking(kRoomPlugin); }));
  EXPECT_FALSE(owner_.Printed("member " + kMemberRow, owner_mark));
}

TEST_F(RoomE2ETest, AMembersForgedKickOfTheOwnerIsRefused) {
  ASSERT_NO_FATAL_FAILURE(AllInHall());
  const std::size_t owner_mark = owner_.Mark(), manager_mark = manager_.Mark();
  const std::pair<TRoomPeer*, std::size_t> peers[] = {{&owner_, owner_mark}, {&manager_, manager_mark}};
  // The member's own room connection carries a kick of the owner, and one of the administrator, each
  // naming the owner as the one who kicks.
  SendOnRoomConnection(StateFrom(kOwner, kOwner, TStateKind::kKick, 1, kKickByCode));
  SendOnRoomConnection(StateFrom(kOwner, kManager, TStateKind::kKick, 1, kKickByCode));
  // A barrier on the same connection: the member joins the queue, and everyone sees it.
  Child<QPushButton>(RoomForm(), "SpeakButton")->click();
  ASSERT_TRUE(EverywhereRow(MemberLine(kMember, "小明", "", "序"), owner_mark, manager_mark));
  EXPECT_TRUE(RowsAre({kOwnerRow, kManagerRow, MemberLine(kMember, "小明", "", "序")}));
  for (const auto& [peer, mark] : peers) {
    EXPECT_FALSE(peer->Printed("gone " + std::to_string(kOwner), mark));
    EXPECT_FALSE(peer->Printed("gone " + std::to_string(kManager), mark));
    for (const std::string& n : peer->Notices(mark)) EXPECT_EQ(n.find("踢出房间"), std::string::npos) << n;
    EXPECT_FALSE(peer->Printed("message 你已经被管理员踢出房间。"));
  }
  for (const QString& line : PaneLines("PublicPane") + PaneLines("PrivatePane"))
    EXPECT_FALSE(line.contains(QStringLiteral("踢出房间"))) << line.toStdString();
}

TEST_F(RoomE2ETest, MembersReconnectToARestartedServerAndTheListFillsAgain) {
  ASSERT_NO_FATAL_FAILURE(AllInHall());
  const std::size_t owner_mark = owner_.Mark(), manager_mark = manager_.Mark();
  // The server dies without a word and comes back on the same ports with the same store.
  server_.Signal(SIGKILL);
  ASSERT_NE(server_.Wait(), -1);
  testing::TServerProcess restarted;
  auto port = [](const WireAddress& a) { return std::to_string(a.port); };
  std::string error;
  ASSERT_TRUE(
      restarted.Start(testing::ServerBinary(),
                      {"--data", data_.path().string(), "--seed-demo", "--login-port", port(server_.Login()),
                       "--home-port", port(server_.Home()), "--lobby-port", port(server_.Lobby()),
                       "--room-port", port(server_.Room()), "--data-port", port(server_.Data()), "--web-port",
                       "0", "--hash-cost", "min", "--announce", "127.0.0.1"},
                      20000, &error))
      << error;

  // Every client is told, reconnects and lists all three again.
  const std::string lost = "系统提示：和聊天室服务端已经断开连接，正在自动重新连接。";
  const std::string back = "系统提示：已经自动重连到聊天室服务端。";
  // A connection that falls silent is given up only after the transport's time-out.
  const int long_wait = testing::TPeerProcess::kLongWaitMs;
  EXPECT_TRUE(PaneShows("PublicPane", QString::fromStdString(lost), long_wait));
  EXPECT_TRUE(PaneShows("PublicPane", QString::fromStdString(back), long_wait));
  EXPECT_TRUE(RowsAre({kOwnerRow, kManagerRow, kMemberRow}, long_wait));
  for (const auto& [peer, mark] : {std::pair{&owner_, owner_mark}, std::pair{&manager_, manager_mark}}) {
    EXPECT_TRUE(peer->Noticed(lost, mark));
    EXPECT_TRUE(peer->Noticed(back, mark));
    for (const std::string& row : {kOwnerRow, kManagerRow, kMemberRow})
      EXPECT_TRUE(peer->Shows(row, mark)) << row;
  }
  // The room works again: the member joins the queue and everyone sees it.
  Child<QPushButton>(RoomForm(), "SpeakButton")->click();
  EXPECT_TRUE(EverywhereRow(MemberLine(kMember, "小明", "", "序"), owner_mark, manager_mark));
}

TEST_F(RoomE2ETest, TheLastManagerLeavingSwitchesAMembersVideoOff) {
  ASSERT_NO_FATAL_FAILURE(AllInHall());
  // The member speaks (from the queue) and switches its video on: the state goes to the room server
  // on the member's own connection, as the video button sends it (no camera is needed for the state).
  Child<QPushButton>(RoomForm(), "SpeakButton")->click();
  ASSERT_TRUE(RowShown(MemberLine(kMember, "小明", "", "序")));
  ASSERT_TRUE(manager_.Command(kMember, "SpeakAction"));
  ASSERT_TRUE(RowShown(MemberLine(kMember, "小明", "", "麦")));
  SendOnRoomConnection(StateFrom(kMember, kMember, TStateKind::kVideo, 1));
  const std::string on_air = MemberLine(kMember, "小明", "", "麦 视");
  ASSERT_TRUE(EverywhereRow(on_air));

  // The owner leaves: an administrator is still there, the video stays (barrier: a ban the member is
  // told of after the departure).
  owner_.Leave();
  ASSERT_TRUE(RowsAre({kManagerRow, on_air}));
  ASSERT_TRUE(manager_.Command(kMember, "TextBanAction"));
  ASSERT_TRUE(PaneShows("PrivatePane", QStringLiteral("你被管理员禁止文字聊天。")));
  const QString switched_off = QStringLiteral("视频已经自动关闭，因为房间内没有室主或管理。");
  EXPECT_FALSE(PaneLines("PublicPane").contains(switched_off));
  EXPECT_TRUE(RowsAre({kManagerRow, on_air}));

  // The administrator leaves too: the member's video is switched off, and it is told why.
  manager_.Leave();
  EXPECT_TRUE(PaneShows("PublicPane", switched_off));
  EXPECT_TRUE(RowsAre({MemberLine(kMember, "小明", "", "麦")}));
}

TEST_F(RoomE2ETest, AKickOverAMembersDirectConnectionIsIgnored) {
  // A small room, where members connect to each other: the client in this process and 10002 as a
  // protocol client.
  SignIn(kMember);
  ASSERT_TRUE(EnterRoom(kSmallRoom));
  ASSERT_TRUE(RowsAre({kMemberRow}));
  auto other = testing::JoinRoomLobby(server_.Login(), kManager);
  const std::vector<rw::TMemberEntry> members = other->Inside(kSmallRoom);
  const auto me =
      std::find_if(members.begin(), members.end(), [](const auto& m) { return m.user == kMember; });
  ASSERT_NE(me, members.end());
  const std::string other_row = MemberLine(kManager, "小红");
  ASSERT_TRUE(RowsAre({kMemberRow, other_row}));

  // It connects to the client directly (dialled from a thread of its own: the client answers from
  // this thread's event loop) and sends a kick and a ban of the client there, as if from the owner.
  std::atomic<std::uint16_t> direct{0};
  std::atomic<bool> dialled{false};
  std::thread dial([&] {
    direct = other->client.Connect(me->address);
    dialled = true;
  });
  RunUntil([&] { return dialled.load(); });
  dial.join();
  ASSERT_NE(direct.load(), 0);
  for (TStateKind kind : {TStateKind::kKick, TStateKind::kTextBan})
    other->client.Send(direct,
                       rw::BuildMemberState({kSmallRoom, kOwner, kMember, static_cast<std::uint8_t>(kind), 1,
                                             testing::PasswordDigest("kivora"), kKickByCode}));
  // A barrier sent once the client's transport has both: it takes a microphone through the room
  // server (in a small room anyone may speak), and the client shows it after what came before.
  ASSERT_TRUE(RunUntil([&] { return other->client.Unacknowledged(direct) == 0; }));
  other->SendState(TStateKind::kMicrophone, kManager, 1);
  ASSERT_TRUE(RowShown(MemberLine(kManager, "小红", "", "麦")));
  EXPECT_TRUE(PluginManager->GetPluginWorking(kRoomPlugin));
  EXPECT_TRUE(RowsAre({kMemberRow, MemberLine(kManager, "小红", "", "麦")}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(PaneLines("PrivatePane").contains(QStringLiteral("你被管理员禁止文字聊天。")));
}

// Pictures of the room window for a person to look at: run under an X server with
// KIV_ROOM_SHOTS=<folder> (and QT_QPA_PLATFORM=xcb). Skipped otherwise. The owner is the client in
// this process here, so that its member menu can be shown.
TEST_F(RoomE2ETest, Screenshots) {
  const char* folder = std::getenv("KIV_ROOM_SHOTS");
  if (!folder) GTEST_SKIP() << "KIV_ROOM_SHOTS is not set";
  const std::filesystem::path out = folder;
  std::filesystem::create_directories(out);
  TRoomPeer& member = owner_;
  ASSERT_TRUE(manager_.Start(kManager, server_.Login().port));
  ASSERT_TRUE(member.Start(kMember, server_.Login().port));
  SignIn(kOwner);
  ASSERT_TRUE(EnterRoom(kHall));
  ASSERT_TRUE(RowsAre({kOwnerRow}));
  manager_.Enter(kHall);
  ASSERT_TRUE(RowShown(kManagerRow));
  member.Enter(kHall);
  ASSERT_TRUE(RowsAre({kOwnerRow, kManagerRow, kMemberRow}));
  auto save = [&](QWidget* w, const char* name) {
    RunUntil([] { return false; }, 500);
    ASSERT_TRUE(w->grab().save(QString::fromStdString((out / name).string())));
  };
  QWidget* window = RoomForm()->window();
  window->move(0, 0);
  save(window, "room-01-hall.png");

  member.Speak();
  ASSERT_TRUE(RowShown(MemberLine(kMember, "小明", "", "序")));
  save(window, "room-02-queue.png");
  ASSERT_TRUE(manager_.Command(kMember, "SpeakAction"));
  ASSERT_TRUE(RowShown(MemberLine(kMember, "小明", "", "麦")));
  ASSERT_TRUE(MemberCommand(kManager, "TextBanAction"));
  ASSERT_TRUE(PaneShows("PublicPane", QStringLiteral("小红[10002]被管理员小刚[10003]禁止文字聊天。")));
  save(window, "room-03-speaking-and-ban.png");

  // The member menu on the member's row, as a right click opens it.
  QTreeWidget* list = MemberList();
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == kMember) row = list->topLevelItem(i);
  ASSERT_TRUE(row);
  emit list->customContextMenuRequested(list->visualItemRect(row).center());
  auto* menu = Child<QMenu>(RoomForm(), "MemberMenu");
  ASSERT_TRUE(RunUntil([&] { return menu->isVisible(); }));
  save(menu, "room-04-member-menu.png");
  menu->hide();
}

}  // namespace
}  // namespace kiv::room_e2e
