// The room lobby in a real client against the real server (SQLite) on loopback: rooms created,
// collected, found and entered through the windows, the hand-over to the stand-in room plug-in, the
// per-user file, a late search answer and the administration window. Protocol clients of the lobby
// play the other users.
#include <QAbstractItemModel>
#include <set>

#include "lobby_client_fixture.h"
#include "protocol/home.h"
#include "server_fixture.h"

namespace kiv::lobby_e2e {
namespace {

class RoomLobbyTest : public TRoomLobbyClient<RealServerTest> {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallRoomLobby(app_.path());
    // The client is kept off its server's web site (the default address, where no test server
    // listens): a test here stops the server, and downloads from a stopped site hang, not fail.
    WriteConfig(server_.Login().port);
  }

  std::unique_ptr<TLobbyUser> JoinLobbyAs(std::uint32_t code) {
    return TRoomLobbyClient::JoinLobbyAs(server_.Login(), code);
  }
  // A room of `code` made through the protocol client, before the real client signs in; its number.
  std::uint32_t RoomOf(std::uint32_t code, const std::string& name) {
    auto owner = JoinLobbyAs(code);
    auto created = owner->Create(owner->NewRoom(name, MinimumDays(*owner)));
    EXPECT_TRUE(created && created->result == 0) << name;
    return created ? created->room : 0;
  }
};

TEST_F(RoomLobbyTest, ARoomCreatedInTheInformationWindowIsPaidShownInGroupOneAndFoundByItsNumber) {
  SignIn(10001);
  ASSERT_TRUE(
      RunUntil([] { return GroupCaption(lw::kGroupCreated) == QStringLiteral("我创建的聊天室[0]"); }));
  const std::uint32_t balance = GlobalManager->Me->GetMoney();
  ASSERT_EQ(form_->BalanceLabel()->text(), QString::number(balance));

  QWidget* info = NewRoomWindow();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->windowTitle(), QStringLiteral("新建聊天室"));
  const std::uint32_t days = MinimumDays() + 2;
  const std::uint64_t price = PricePerDay() * days;
  ASSERT_GT(price, 0u);
  ASSERT_LE(price, balance);
  FillNewRoom(info, QStringLiteral("新开的聊天室"), days);
  auto* subcategory = Child<QComboBox>(info, "SubcategoryCombo");
  subcategory->setCurrentIndex(subcategory->findData(42));
  EXPECT_EQ(Child<QLabel>(info, "PriceLabel")->text(), QStringLiteral("你需要为此支付%1个").arg(price) +
                                                           QString::fromStdString(MONEYNAME) +
                                                           QStringLiteral("。"));
  Child<QPushButton>(info, "SaveButton")->click();

  // Group 1 of the panel, the success message, the file, and the balance lowered by exactly the price.
  ASSERT_TRUE(RunUntil([] { return GroupRooms(lw::kGroupCreated).size() == 1; }));
  const std::uint32_t room = GroupRooms(lw::kGroupCreated)[0];
  EXPECT_EQ(GroupCaption(lw::kGroupCreated), QStringLiteral("我创建的聊天室[1]"));
  EXPECT_TRUE(MessageShown(QStringLiteral("你的聊天室已经成功的创建，聊天室号码是%1。").arg(room)));
  EXPECT_FALSE(Window("RoomInfoForm"));
  EXPECT_TRUE(RunUntil([&] { return FileGroup(RoomFile(10001), lw::kGroupCreated) == std::vector{room}; }));
  EXPECT_TRUE(RunUntil([&] { return form_->BalanceLabel()->text() == QString::number(balance - price); }));
  EXPECT_EQ(GlobalManager->Me->GetMoney(), balance - price);

  // The lobby finds it by its number, under its owner, in the subcategory chosen.
  QWidget* lobby = OpenLobby();
  ASSERT_TRUE(lobby);
  EXPECT_EQ(Child<QLabel>(lobby, "MoneyLabel")->text(),
            QString::fromStdString(MONEYNAME) + QStringLiteral(":%1").arg(balance - price));
  ASSERT_TRUE(FindRoom(lobby, room));
  const QString shown = Child<QListWidget>(lobby, "RoomList")->item(0)->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("%1 室主:10001\n新开的聊天室\n").arg(room)))
      << shown.toStdString();
  ChooseCategory(lobby, 4, 42);
  EXPECT_TRUE(RunUntil([&] {
    const auto listed = ListedRooms(lobby);
    return std::find(listed.begin(), listed.end(), room) != listed.end();
  }));
}

TEST_F(RoomLobbyTest, FavouritesAreTheUsersOwnAndLeaveThroughThePanelMenu) {
  SignIn(10001);
  QWidget* lobby = OpenLobby();
  ASSERT_TRUE(lobby);
  ChooseCategory(lobby, 4, 41);
  ASSERT_TRUE(RunUntil([&] { return SelectListed(lobby, kFirstDemoRoom); }));
  Child<QPushButton>(lobby, "CollectButton")->click();
  EXPECT_TRUE(MessageShown(QStringLiteral("聊天室收藏成功。")));
  EXPECT_TRUE(GroupShows(lw::kGroupFavourite, {kFirstDemoRoom}));
  EXPECT_EQ(GroupCaption(lw::kGroupFavourite), QStringLiteral("我收藏的聊天室[1]"));
  EXPECT_TRUE(RunUntil(
      [&] { return FileGroup(RoomFile(10001), lw::kGroupFavourite) == std::vector{kFirstDemoRoom}; }));

  // Another plug-in collects a room known by its number only: the list from the server shows it.
  ClearMessages();
  std::uint32_t by_number = 1004;
  PluginManager->DealMessage("KivChatRoom", 0x70041, &by_number, sizeof by_number);
  EXPECT_TRUE(MessageShown(QStringLiteral("聊天室收藏成功。")));
  ASSERT_TRUE(RunUntil([] {
    auto rooms = GroupRooms(lw::kGroupFavourite);
    std::sort(rooms.begin(), rooms.end());
    return rooms == std::vector<std::uint32_t>{kFirstDemoRoom, 1004};
  }));

  // Another user has favourites of its own: none of these, and collecting one is no repeat for it.
  {
    auto other = JoinLobbyAs(10002);
    auto list = other->List();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->rooms.empty());
    auto collected = other->Collect(lw::kCollect, kFirstDemoRoom, 10002);
    ASSERT_TRUE(collected);
    EXPECT_EQ(collected->result, 0);
  }

  // Deleted through the panel menu after its question.
  ClearMessages();
  ASSERT_TRUE(RightClickRoom(lw::kGroupFavourite, kFirstDemoRoom));
  QAction* remove = PanelAction("DeleteRoomAction");
  ASSERT_TRUE(remove->isVisible());
  QString asked;
  AnswerQuestion(true, &asked);
  remove->trigger();
  PanelMenu()->hide();
  EXPECT_EQ(asked, QStringLiteral("确定删除此聊天室？"));
  EXPECT_TRUE(MessageShown(QStringLiteral("聊天室删除成功。")));
  EXPECT_TRUE(GroupShows(lw::kGroupFavourite, {1004}));
  EXPECT_TRUE(
      RunUntil([&] { return FileGroup(RoomFile(10001), lw::kGroupFavourite) == std::vector{1004u}; }));

  // The server forgot it too: without the file the groups come from the server's list.
  ASSERT_NO_FATAL_FAILURE(SignOut());
  std::filesystem::remove(RoomFile(10001));
  SignIn(10001);
  EXPECT_TRUE(GroupShows(lw::kGroupFavourite, {1004}));
}

TEST_F(RoomLobbyTest, EnteringHandsTheRoomServerToTheRoomPlugInAndTheEleventhVisitDropsTheOldest) {
  // Eleven rooms to visit: the six demo rooms and five of another user.
  ASSERT_EQ(Admin({QStringLiteral("add-user"), QStringLiteral("20001"), QStringLiteral("kivora"),
                   QStringLiteral("房东"), QStringLiteral("100000")}),
            QStringLiteral("added 20001\n"));
  std::vector<std::uint32_t> rooms;
  for (std::uint32_t r = kFirstDemoRoom; r <= kLastDemoRoom; ++r) rooms.push_back(r);
  {
    auto landlord = JoinLobbyAs(20001);
    for (int i = 1; i <= 5; ++i) {
      auto created =
          landlord->Create(landlord->NewRoom("出租的房间" + std::to_string(i), MinimumDays(*landlord)));
      ASSERT_TRUE(created && created->result == 0) << i;
      rooms.push_back(created->room);
    }
  }

  SignIn(10001);
  QWidget* lobby = OpenLobby();
  ASSERT_TRUE(lobby);
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    const std::uint32_t room = rooms[i];
    SCOPED_TRACE(room);
    QString asked;
    ASSERT_TRUE(EnterFromLobby(lobby, room, &asked));
    const std::optional<THandOver> handed = NextHandOver(i);
    ASSERT_TRUE(handed);
    // The room's id, the room and data servers of the node that hosts it, and whether it has a
    // password (the room server asks for it).
    EXPECT_EQ(handed->room, room);
    EXPECT_EQ(handed->server, server_.Room());
    EXPECT_EQ(handed->second_server, server_.Data());
    EXPECT_EQ(handed->flag, room == kPasswordRoom ? 1 : 0);
    if (i == 0) {
      EXPECT_TRUE(GroupShows(lw::kGroupVisited, {room}));
      EXPECT_EQ(GroupCaption(lw::kGroupVisited), QStringLiteral("我去过的聊天室[1]"));
    } else {
      EXPECT_EQ(asked, QStringLiteral("你已经身处一个聊天室之中,是否退出当前聊天室？"));
    }
  }
  // The newest visit first, ten at most: the first is gone.
  const std::vector<std::uint32_t> visited(rooms.rbegin(), rooms.rend() - 1);
  EXPECT_TRUE(GroupShows(lw::kGroupVisited, visited));
  EXPECT_EQ(GroupCaption(lw::kGroupVisited), QStringLiteral("我去过的聊天室[10]"));
  EXPECT_TRUE(RunUntil([&] { return FileGroup(RoomFile(10001), lw::kGroupVisited) == visited; }));
  // The room plug-in was stopped before each new room and started for it.
  const std::vector<std::string> log = ProbeLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "start"), 11);
  EXPECT_EQ(std::count(log.begin(), log.end(), "stop"), 10);
}

TEST_F(RoomLobbyTest, ARoomFileOfAnotherUserOrVersionIsIgnoredAndTheGroupsComeFromTheServer) {
  const std::uint32_t created = RoomOf(10001, "服务器上的房间");
  ASSERT_NE(created, 0u);
  {
    auto me = JoinLobbyAs(10001);
    ASSERT_EQ(me->Collect(lw::kCollect, 1002, 10001)->result, 0);
  }
  const std::vector<TFileRoom> server_rooms = {{created, "服务器上的房间", lw::kGroupCreated, lw::kRoomOpen},
                                               {1002, "欢乐大厅", lw::kGroupFavourite, lw::kRoomOpen}};
  const struct {
    const char* what;
    std::uint32_t user;
    std::int32_t version;
  } files[] = {
      {"another user's file", 10002, RoomFileVersion},
      {"a file of another version", 10001, RoomFileVersion - 1},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.what);
    WriteRoomFile(RoomFile(10001), {c.user,
                                    c.version,
                                    {{4242, "文件里的房间", lw::kGroupCreated, lw::kRoomOpen},
                                     {4243, "文件里的收藏", lw::kGroupFavourite, lw::kRoomOpen},
                                     {4244, "文件里去过的", lw::kGroupVisited, lw::kRoomOpen}}});
    SignIn(10001);
    EXPECT_TRUE(GroupShows(lw::kGroupCreated, {created}));
    EXPECT_TRUE(GroupShows(lw::kGroupFavourite, {1002}));
    EXPECT_EQ(GroupCaption(lw::kGroupVisited), QStringLiteral("我去过的聊天室[0]"));
    // The file is the user's own again, with what the server listed.
    EXPECT_TRUE(RunUntil([&] {
      const std::optional<TRoomFile> f = ReadRoomFile(RoomFile(10001));
      return f && f->user == 10001 && f->version == RoomFileVersion && f->rooms == server_rooms;
    }));
    ASSERT_NO_FATAL_FAILURE(SignOut());
  }
}

TEST_F(RoomLobbyTest, ASearchAnswerOfAnotherKindThatArrivesLateChangesNothing) {
  SignIn(10001);
  QWidget* lobby = OpenLobby();  // the lobby connection stands: the categories came on it
  ASSERT_TRUE(lobby);
  auto* list = Child<QListWidget>(lobby, "RoomList");
  std::set<std::uint32_t> shown;
  QObject::connect(
      list->model(), &QAbstractItemModel::rowsInserted, list, [&](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
          shown.insert(
              list->model()->index(row, 0).data().toString().section(QLatin1Char(' '), 0, 0).toUInt());
      });

  // The server holds both requests until the user has switched to a category's page: the answer to
  // the search by owner (every demo room) comes first, the page's (one room) after it.
  ASSERT_TRUE(server_.Pause());
  Search(lobby, lw::kSearchOwner, QString::number(kDemoOwner));
  ChooseCategory(lobby, 4, kWordsCategory);
  server_.Resume();
  ASSERT_TRUE(ListShows(lobby, {kLastDemoRoom}));
  // A barrier: the page asked for again and shown again.
  Child<QPushButton>(lobby, "RefreshButton")->click();
  ASSERT_TRUE(ListShows(lobby, {kLastDemoRoom}));
  EXPECT_EQ(shown, std::set<std::uint32_t>{kLastDemoRoom});
  EXPECT_EQ(Child<QLabel>(lobby, "PageLabel")->text(), QStringLiteral("第 1页  共1 页"));
  EXPECT_EQ(Child<QLabel>(lobby, "CountLabel")->text(), QStringLiteral("显示 1个 共1 个房间"));

  // The same search in its own time shows what was ignored.
  Search(lobby, lw::kSearchOwner, QString::number(kDemoOwner));
  EXPECT_TRUE(ListShows(lobby, {1001, 1002, 1003, 1004, 1005, 1006}));
}

TEST_F(RoomLobbyTest, TheOwnerKeepsAdministratorsAndTheBlackListAndABlackListedUserCannotEnter) {
  const std::uint32_t room = RoomOf(10001, "有管理员的房间");
  ASSERT_NE(room, 0u);
  SignIn(10001);
  ASSERT_TRUE(GroupShows(lw::kGroupCreated, {room}));
  // The room information window for changing the room (as the room plug-in asks for it), and its
  // "房间设置".
  std::uint32_t id = room;
  PluginManager->DealMessage("KivChatRoom", 0x70032, &id, sizeof id);
  QWidget* info = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    info = Window("RoomInfoForm");
    return info && Child<QPushButton>(info, "AdminButton")->isVisible();
  }));
  auto open_admin = [&] {
    Child<QPushButton>(info, "AdminButton")->click();
    QWidget* admin = nullptr;
    RunUntil([&] {
      admin = Window("AdminForm");
      return admin && Child<QPushButton>(admin, "ApplyButton")->isEnabled();
    });
    return admin;
  };
  QWidget* admin = open_admin();
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->windowTitle(), QStringLiteral("管理员设置 [%1]").arg(room));
  auto codes = [](QComboBox* list) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->itemData(i).toUInt());
    return out;
  };

  const struct {
    bool managers;  // the administrators' list, else the black list
    bool add;
    std::uint32_t code;
    const char* text;
    std::vector<std::uint32_t> after;
  } steps[] = {
      {true, true, 10002, "管理员添加成功。", {10002}},
      {true, true, 10001, "添加管理员失败，原因是要添加的管理员号码是室主。", {10002}},
      {true, true, 10002, "添加管理员失败，原因是管理员号码重复。", {10002}},
      {false, true, 10002, "添加黑名单号码失败，原因是要添加的黑名单号码是室主或者管理员。", {}},
      {true, false, 10002, "管理员删除成功。", {}},
      {false, true, 10003, "黑名单号码添加成功。", {10003}},
      {false, true, 10003, "添加黑名单号码失败，原因是黑名单号码重复。", {10003}},
      {false, false, 10003, "黑名单号码删除成功。", {}},
      {false, true, 10002, "黑名单号码添加成功。", {10002}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    ClearMessages();
    auto* list = Child<QComboBox>(admin, step.managers ? "ManagerCombo" : "BlackCombo");
    const char* button = step.managers ? (step.add ? "AddManagerButton" : "RemoveManagerButton")
                                       : (step.add ? "AddBlackButton" : "RemoveBlackButton");
    if (step.add) {
      list->setEditText(QString::number(step.code));
    } else {
      list->setCurrentIndex(list->findData(step.code));
      AnswerQuestion(true);
    }
    Child<QPushButton>(admin, button)->click();
    EXPECT_TRUE(MessageShown(QString::fromUtf8(step.text)));
    EXPECT_TRUE(RunUntil([&] { return codes(list) == step.after; }));
  }

  // The lists are the server's: the window closed and opened again shows them.
  QPointer<QWidget> closed = admin;
  QTest::mouseClick(Child<QPushButton>(admin, "CloseButton"), Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return closed.isNull(); }));
  admin = open_admin();
  ASSERT_TRUE(admin);
  EXPECT_TRUE(codes(Child<QComboBox>(admin, "ManagerCombo")).empty());
  EXPECT_EQ(codes(Child<QComboBox>(admin, "BlackCombo")), std::vector<std::uint32_t>{10002});

  // The black-listed user is turned away and no room is handed over.
  ASSERT_NO_FATAL_FAILURE(SignOut());
  SignIn(10002);
  QWidget* lobby = OpenLobby();
  ASSERT_TRUE(lobby);
  ASSERT_TRUE(EnterFromLobby(lobby, room));
  EXPECT_TRUE(MessageShown(QStringLiteral("进入聊天室失败，你已经被列入此聊天室黑名单。")));
  EXPECT_TRUE(HandOvers().empty());
  EXPECT_FALSE(PluginManager->GetPluginWorking(kRoomPlugin));
}

// Pictures of the room lobby's windows for a person to look at: run under an X server with
// KIV_LOBBY_SHOTS=<folder> (and QT_QPA_PLATFORM=xcb). Skipped otherwise.
TEST_F(RoomLobbyTest, Screenshots) {
  const char* folder = std::getenv("KIV_LOBBY_SHOTS");
  if (!folder) GTEST_SKIP() << "KIV_LOBBY_SHOTS is not set";
  const std::filesystem::path out = folder;
  std::filesystem::create_directories(out);
  const std::uint32_t room = RoomOf(10001, "小明的音乐小屋");
  {
    auto me = JoinLobbyAs(10001);
    ASSERT_EQ(me->Collect(lw::kCollect, 1002, 10001)->result, 0);
    ASSERT_EQ(me->Collect(lw::kAddManager, room, 10002)->result, 0);
    ASSERT_EQ(me->Collect(lw::kAddBlack, room, 10003)->result, 0);
  }
  SignIn(10001);
  ASSERT_TRUE(GroupShows(lw::kGroupFavourite, {1002}));
  auto save = [&](QWidget* w, const char* name) {
    RunUntil([] { return false; }, 500);
    ASSERT_TRUE(w->grab().save(QString::fromStdString((out / name).string())));
  };
  QWidget* lobby = OpenLobby();
  ASSERT_TRUE(lobby);
  ASSERT_TRUE(EnterFromLobby(lobby, kFirstDemoRoom));
  ASSERT_TRUE(NextHandOver(0));
  ASSERT_TRUE(GroupShows(lw::kGroupVisited, {kFirstDemoRoom}));
  form_->move(0, 0);
  form_->show();
  save(form_.get(), "01-room-panel.png");
  for (std::uint8_t group : {lw::kGroupFavourite, lw::kGroupVisited})
    Bar()->GetItem(group)->SetExpanded(true);
  save(form_.get(), "02-room-panel-all-groups.png");

  ChooseCategory(lobby, 4, 41);
  ASSERT_TRUE(RunUntil([&] { return ListedRooms(lobby).size() == 3; }));  // two demo rooms and 10001's
  lobby->move(0, 0);
  save(lobby, "03-lobby-category-page.png");
  Search(lobby, lw::kSearchOwner, QString::number(kDemoOwner));
  ASSERT_TRUE(RunUntil([&] { return ListedRooms(lobby).size() == 6; }));
  save(lobby, "04-lobby-search-by-owner.png");

  QWidget* info = NewRoomWindow();
  ASSERT_TRUE(info);
  save(info, "05-new-room.png");
  info->close();
  std::uint32_t id = room;
  PluginManager->DealMessage("KivChatRoom", 0x70032, &id, sizeof id);
  ASSERT_TRUE(RunUntil([&] {
    info = Window("RoomInfoForm");
    return info && Child<QPushButton>(info, "AdminButton")->isVisible();
  }));
  save(info, "06-modify-room.png");
  Child<QPushButton>(info, "AdminButton")->click();
  QWidget* admin = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    admin = Window("AdminForm");
    return admin && Child<QPushButton>(admin, "ApplyButton")->isEnabled();
  }));
  save(admin, "07-administration.png");
}

}  // namespace
}  // namespace kiv::lobby_e2e
