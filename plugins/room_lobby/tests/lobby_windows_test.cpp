// The room lobby's windows on the offscreen platform against the scripted lobby server: what the
// room panel, the lobby window, the room information window and the administration window show,
// and what they ask of the lobby server.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "lobby_fixture.h"
#include "protocol/home.h"

namespace kiv {
namespace {

using room_lobby::ListedRoom;

template <typename T = QWidget>
T* Child(QWidget* window, const char* name) {
  return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

QAction* Action(QMenu* menu, const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); }

TRoomInfo Owned(std::uint32_t room, const std::string& name, std::uint32_t owner) {
  TRoomInfo info = ListedRoom(room, name, 0, 1);
  info.MasterCode = owner;
  info.RoomKind = 1;
  info.OpenDays = 30;
  info.RentStart = 45000;
  return info;
}

class LobbyWindowsTest : public LobbyTest {
 protected:
  void SetUp() override {
    LobbyTest::SetUp();
    proto::TServerParameters& p = GlobalManager->ServerParam;
    p.SetU32(proto::params::kRoomPrice, 10);
    p.SetU32(proto::params::kRoomAbatePercent, 100);
    p.SetU32(proto::params::kMinimumDays, 30);
  }

  room_lobby::TChatMainForm* Panel() { return Windows().Panel(); }
  TKivButton* RoomButton(std::uint32_t room) {
    for (TKivFrameBarItem* section : Panel()->Bar()->Items())
      if (TKivButton* b = section->GetItem(static_cast<std::int32_t>(room))) return b;
    return nullptr;
  }

  // The categories a fresh lobby asks for: "交友" (4) with two children, and "游戏" (7).
  void ReplyCategories(const std::string& game = "KivGameProbe:abc:7:3") {
    lw::TCategories m;
    m.people = 3;
    m.categories = {{4, 0, "交友", 3, 0, "", 0},
                    {41, 4, "聊天", 2, 0, "", 0},
                    {42, 4, "音乐", 1, 0, "", 0},
                    {7, 0, "游戏", 0, 0, "", 0},
                    {71, 7, "小游戏", 0, 2, game, 0}};
    Reply(lw::BuildCategories(m));
    ASSERT_TRUE(RunUntil([&] { return M().GetRoomType(71) != nullptr; }));
  }

  // A page of category 5 with the given rooms.
  void ReplyPage(std::vector<lw::TRoomEntry> rooms, std::uint16_t page, std::uint16_t pages,
                 std::uint16_t matches) {
    lw::TSearchResult m;
    m.user = kMe;
    m.category = 5;
    m.page = page;
    m.pages = pages;
    m.matches = matches;
    m.rooms = std::move(rooms);
    Reply(lw::BuildSearchResult(m));
    ASSERT_TRUE(RunUntil([&] { return M().Search().page == page && !M().Search().rooms.empty(); }));
  }
};

// ---- the room panel ---------------------------------------------------------------------------------

TEST_F(LobbyWindowsTest, ThePanelShowsTheGroupsAndADoubleClickEntersTheRoom) {
  StartSettled();
  Reply(RoomList({{21, "mine", 1, 1}, {22, "<b>liked</b>", 2, 1}}));
  ASSERT_TRUE(RunUntil([&] { return RoomButton(22) != nullptr; }));
  TKivFrameBar* bar = Panel()->Bar();
  ASSERT_EQ(bar->Items().size(), 3u);
  EXPECT_EQ(bar->Items()[0]->CaptionText(), QStringLiteral("我创建的聊天室[1]"));
  EXPECT_EQ(bar->Items()[1]->CaptionText(), QStringLiteral("我收藏的聊天室[1]"));
  EXPECT_EQ(bar->Items()[2]->CaptionText(), QStringLiteral("我去过的聊天室[0]"));
  EXPECT_TRUE(bar->Items()[0]->Expanded());
  EXPECT_FALSE(bar->Items()[1]->Expanded());
  EXPECT_EQ(Child<TKivButton>(bar->Items()[2], "RoomPlaceholder")->text(), QStringLiteral("请添加聊天室"));
  EXPECT_EQ(RoomButton(21)->text(), QStringLiteral("[21]mine"));
  EXPECT_TRUE(RoomButton(22)->toolTip().contains(QStringLiteral("&lt;b&gt;")));  // shown as it is

  QTest::mouseDClick(RoomButton(22), Qt::LeftButton);
  ASSERT_TRUE(Requested(lw::kEnter));
  EXPECT_EQ(lw::ReadEnter(Requests(lw::kEnter).back())->room, 22u);
  Reply(EnterReply(22, 0));
  ASSERT_TRUE(RunUntil([&] { return M().Groups().Group(3)->rooms.size() == 1; }));
  EXPECT_EQ(M().Groups().Group(3)->rooms[0].RoomName.Text(), "<b>liked</b>");
  ASSERT_TRUE(RunUntil([&] {
    return Panel()->Bar()->Items().size() == 3 &&
           Panel()->Bar()->Items()[2]->CaptionText() == QStringLiteral("我去过的聊天室[1]");
  }));
}

TEST_F(LobbyWindowsTest, ThePanelIsOnePageOfThePlugInAreaAtATime) {
  StartSettled();
  ASSERT_EQ(Panel()->parentWidget(), GlobalManager->PluginPanel);
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(friend_page_->isVisible());
  friend_page_->show();  // the friends' page brought to the front
  EXPECT_FALSE(Panel()->isVisible());
  auto* later = new QWidget(GlobalManager->PluginPanel);  // a page that comes later
  later->hide();
  M().BringToFront();
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(friend_page_->isVisible());
  later->show();
  EXPECT_FALSE(Panel()->isVisible());
}

TEST_F(LobbyWindowsTest, ThePanelMenuOffersWhatFitsTheRoomUnderTheMouse) {
  StartSettled();
  Reply(RoomList({{21, "mine", 1, 1}, {22, "liked", 2, 1}}));
  ASSERT_TRUE(RunUntil([&] { return RoomButton(22) != nullptr; }));
  QMenu* menu = Panel()->Menu();
  const struct {
    const char* name;
    std::uint32_t room;
    Qt::MouseButton button;
    bool enter, view, remove;
  } cases[] = {
      {"nothing under the mouse", 0, Qt::LeftButton, false, false, false},
      {"a room of my own", 21, Qt::LeftButton, true, true, false},
      {"a favourite", 22, Qt::LeftButton, true, true, true},
      {"empty space, right-clicked", 0, Qt::RightButton, false, false, false},
      {"a favourite, right-clicked", 22, Qt::RightButton, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* pressed = c.room ? static_cast<QWidget*>(RoomButton(c.room)) : Panel()->Bar()->viewport();
    QTest::mousePress(pressed, c.button);
    QTest::mouseRelease(pressed, c.button);
    EXPECT_EQ(M().RoomUnderMouse(), c.room);
    Panel()->PrepareMenu();
    EXPECT_EQ(Action(menu, "EnterRoomAction")->isVisible(), c.enter);
    EXPECT_EQ(Action(menu, "ViewRoomAction")->isVisible(), c.view);
    EXPECT_EQ(Action(menu, "DeleteRoomAction")->isVisible(), c.remove);
    EXPECT_TRUE(Action(menu, "UpdateListAction")->isVisible());
    menu->hide();
  }
  // "删除聊天室" asks, then takes the favourite out.
  AnswerQuestion(true);
  Action(menu, "DeleteRoomAction")->trigger();
  ASSERT_TRUE(Requested(lw::kCollection));
  const auto removal = lw::ReadCollection(Requests(lw::kCollection).back());
  EXPECT_EQ(removal->kind, lw::kUncollect);
  EXPECT_EQ(removal->room, 22u);
  Action(menu, "ViewRoomAction")->trigger();
  ASSERT_TRUE(Requested(lw::kRoomList, 2));
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->kind, 1);
  Action(menu, "UpdateListAction")->trigger();
  ASSERT_TRUE(Requested(lw::kRoomList, 3));
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->kind, 0);
  EXPECT_TRUE(M().Groups().Group(1)->rooms.empty());

  // The lobby button opens the lobby window, which asks for the categories.
  Child<QPushButton>(Panel(), "LobbyButton")->click();
  ASSERT_TRUE(Windows().Lobby());
  EXPECT_TRUE(Windows().Lobby()->isVisible());
  EXPECT_EQ(Windows().Lobby()->windowTitle(), QStringLiteral("聊天室大厅"));
  EXPECT_TRUE(Requested(lw::kCategories));
}

// ---- the lobby window -------------------------------------------------------------------------------

TEST_F(LobbyWindowsTest, TheSearchBoxSearchesByNumberNameOrOwnerAndSendsNothingForANumberThatIsNot) {
  StartSettled();
  M().SearchRoom();
  QWidget* lobby = Windows().Lobby();
  auto* kind = Child<QComboBox>(lobby, "SearchKind");
  auto* box = Child<QLineEdit>(lobby, "SearchBox");
  EXPECT_EQ(box->maxLength(), 9);
  auto search = [&](const QString& kind_text, const QString& text) {
    kind->setCurrentText(kind_text);
    box->setText(text);
    QTest::keyClick(box, Qt::Key_Return);
  };
  search(QStringLiteral("按聊天室号码搜索"), QStringLiteral("12a"));
  M().SendGetRoomType();
  ASSERT_TRUE(Requested(lw::kCategories, 2));
  EXPECT_TRUE(Requests(lw::kSearch).empty());
  EXPECT_EQ(M().Search().kind, lw::kSearchNumber);

  const struct {
    const char* kind;
    const char* text;
    std::uint8_t sent_kind;
    std::uint32_t room, owner;
    const char* name;
  } cases[] = {
      {"按聊天室号码搜索", "123", lw::kSearchNumber, 123, 0, ""},
      {"按聊天室名称搜索", "聊天", lw::kSearchName, 0, 0, "聊天"},
      {"按聊室主号码搜索", "10003", lw::kSearchOwner, 0, 10003, ""},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    search(QString::fromUtf8(c.kind), QString::fromUtf8(c.text));
    ASSERT_TRUE(Requested(lw::kSearch, ++sent));
    const auto request = lw::ReadSearch(Requests(lw::kSearch).back());
    EXPECT_EQ(request->kind, c.sent_kind);
    EXPECT_EQ(request->room, c.room);
    EXPECT_EQ(request->owner, c.owner);
    EXPECT_EQ(request->name, c.name);
    EXPECT_EQ(request->user, kMe);
  }
  // Paging needs a category: a search by number never pages.
  M().ShowPage(2);
  M().SendGetRoomType();
  ASSERT_TRUE(Requested(lw::kCategories, 3));
  EXPECT_EQ(Requests(lw::kSearch).size(), sent);
}

TEST_F(LobbyWindowsTest, TheRoomListShowsAPageWithItsControlsAndADoubleClickEntersARoom) {
  StartSettled();
  M().SearchRoom();
  M().SelectCategory(5);
  ASSERT_TRUE(Requested(lw::kSearch));
  QWidget* lobby = Windows().Lobby();
  lw::TRoomEntry locked = Entry(901, "有锁");
  locked.has_password = 1;
  locked.open_flag = lw::kRoomClosed;
  lw::TRoomEntry closed = Entry(902, "关闭");
  closed.open_flag = lw::kRoomClosed;
  closed.members = 4;
  closed.room_kind = 2;
  ReplyPage({Entry(900, "<i>九百</i>"), locked, closed}, 2, 3, 0);
  auto* list = Child<QListWidget>(lobby, "RoomList");
  ASSERT_EQ(list->count(), 3);
  EXPECT_TRUE(list->item(0)->text().startsWith(QStringLiteral("900 室主:10003\n<i>九百</i>\n")));
  EXPECT_TRUE(list->item(2)->text().contains(QStringLiteral("[4/10]")));
  EXPECT_EQ(list->item(0)->data(Qt::AccessibleDescriptionRole).toString(), QString());
  EXPECT_EQ(list->item(1)->data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("RoomLock"));
  EXPECT_EQ(list->item(2)->data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("RoomClose"));
  EXPECT_EQ(Child<QLabel>(lobby, "CountLabel")->text(), QStringLiteral("显示 3个 共3 个房间"));
  EXPECT_EQ(Child<QLabel>(lobby, "PageLabel")->text(), QStringLiteral("第 2页  共3 页"));
  for (const char* name : {"FirstPageButton", "PreviousPageButton", "NextPageButton", "LastPageButton"})
    EXPECT_TRUE(Child(lobby, name)->isVisibleTo(lobby)) << name;

  // Without a selection the list's menu offers only the room information.
  QMenu* menu = Windows().Lobby()->RoomMenu();
  emit list->customContextMenuRequested(QPoint(1, 1));
  EXPECT_FALSE(Action(menu, "EnterRoomAction")->isEnabled());
  EXPECT_TRUE(Action(menu, "ViewRoomInfoAction")->isEnabled());
  menu->hide();

  Child<QPushButton>(lobby, "NextPageButton")->click();
  ASSERT_TRUE(Requested(lw::kSearch, 2));
  const auto next = lw::ReadSearch(Requests(lw::kSearch).back());
  EXPECT_EQ(next->page, 3u);
  EXPECT_EQ(next->category, 5u);
  EXPECT_EQ(list->count(), 0);  // cleared while the page comes
  ReplyPage({Entry(903, "last")}, 3, 3, 7);
  EXPECT_EQ(Child<QLabel>(lobby, "CountLabel")->text(), QStringLiteral("显示 1个 共7 个房间"));
  EXPECT_FALSE(Child(lobby, "NextPageButton")->isVisibleTo(lobby));
  EXPECT_FALSE(Child(lobby, "LastPageButton")->isVisibleTo(lobby));
  EXPECT_TRUE(Child(lobby, "PreviousPageButton")->isVisibleTo(lobby));

  list->doItemsLayout();
  const QRect tile = list->visualItemRect(list->item(0));
  ASSERT_FALSE(tile.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, tile.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, tile.center());
  ASSERT_TRUE(Requested(lw::kEnter));
  EXPECT_EQ(lw::ReadEnter(Requests(lw::kEnter).back())->room, 903u);
  ASSERT_TRUE(M().ChosenRoom());
  EXPECT_EQ(M().ChosenRoom()->RoomName.Text(), "last");
}

// ---- the room information window --------------------------------------------------------------------

TEST_F(LobbyWindowsTest, CreatingARoomChecksTheFieldsLocksTheWindowAndClosesItOnSuccess) {
  StartSettled();
  M().CreateRoom();
  QWidget* form = Windows().RoomForm();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("新建聊天室"));
  ASSERT_TRUE(Requested(lw::kCategories));  // the categories were not known yet
  ReplyCategories();
  auto* category = Child<QComboBox>(form, "CategoryCombo");
  auto* subcategory = Child<QComboBox>(form, "SubcategoryCombo");
  ASSERT_TRUE(RunUntil([&] { return subcategory->count() == 2; }));
  EXPECT_EQ(category->currentData().toUInt(), 4u);
  EXPECT_FALSE(category->isEnabled());
  EXPECT_EQ(subcategory->currentText(), QStringLiteral("聊天"));
  auto* days = Child<QLineEdit>(form, "DaysBox");
  EXPECT_EQ(days->text(), QStringLiteral("30"));
  EXPECT_FALSE(Child(form, "MaxMembersBox")->isEnabled());
  EXPECT_EQ(Child<QLabel>(form, "PriceLabel")->text(), QStringLiteral("创建房间需要支付300个Kiv币。"));
  EXPECT_FALSE(Child(form, "DiscountLabel")->isVisibleTo(form));

  auto* alert = Child<QLabel>(form, "AlertLabel");
  auto* save = Child<QPushButton>(form, "SaveButton");
  auto* name = Child<QLineEdit>(form, "NameBox");
  const struct {
    const char* name;
    const char* days;
    const char* alert;
  } refused[] = {
      {"", "30", "聊天室房间名称不能为空。"},
      {"新房", "0", "请设置聊天室开放天数。"},
      {"新房", "29", "聊天室建立最少天数为30天。"},
      {"新房", "101", "你持有的Kiv币不足。"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.alert);
    name->setText(QString::fromUtf8(r.name));
    days->setText(QString::fromUtf8(r.days));
    save->click();
    EXPECT_EQ(alert->text(), QString::fromUtf8(r.alert));
  }
  QTest::keyClick(days, Qt::Key_Backspace);  // "10": what the user types shows the price
  EXPECT_EQ(Child<QLabel>(form, "PriceLabel")->text(), QStringLiteral("你需要为此支付100个Kiv币。"));
  days->setText(QStringLiteral("100"));  // exactly the user's 1000
  save->click();
  ASSERT_TRUE(Requested(lw::kCreate));
  const auto request = lw::ReadCreate(Requests(lw::kCreate).back());
  EXPECT_EQ(request->name, "新房");
  EXPECT_EQ(request->category, 4);
  EXPECT_EQ(request->subcategory, 41);
  EXPECT_EQ(request->open_days, 100);
  EXPECT_EQ(request->max_members, 10);
  EXPECT_EQ(request->max_speakers, 5);
  EXPECT_EQ(request->room, 0u);
  EXPECT_FALSE(form->isEnabled());
  EXPECT_FALSE(form->close());  // not while the request is pending
  EXPECT_EQ(alert->text(), QStringLiteral("正在连接服务器..."));
  Reply(lw::BuildCreateResult({kMe, 0, 0, 8001, 45000}));
  EXPECT_TRUE(MessageShown("你的聊天室已经成功的创建，聊天室号码是8001。"));
  EXPECT_TRUE(RunUntil([&] { return !Windows().RoomForm(); }));
  EXPECT_EQ(M().Groups().Group(1)->rooms.size(), 1u);
}

TEST_F(LobbyWindowsTest, ARoomIsShownForViewingOrForChangingAndItsSettingsOpenFromThere) {
  StartSettled();
  lw::TRoomListReply details;
  details.user = kMe;
  details.kind = 1;
  details.details.room = 21;
  details.details.name = "mine";
  details.details.owner = 10003;
  details.details.description = "line one#13#10line two";
  details.details.rent_start = 45000;  // 15 March 2023
  details.details.open_days = 30;
  details.details.open_flag = lw::kRoomOpen;
  details.details.room_kind = 1;
  details.details.parking_spaces = 4;
  Reply(lw::BuildRoomListReply(details));
  ASSERT_TRUE(RunUntil([&] { return Windows().RoomForm() != nullptr; }));
  QWidget* form = Windows().RoomForm();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("查看聊天室mine[21]的信息"));
  EXPECT_EQ(Child<QLabel>(form, "PasswordLabel")->text(), QStringLiteral("是否需要密码"));
  EXPECT_EQ(Child<QLineEdit>(form, "PasswordBox")->text(), QStringLiteral("否"));
  EXPECT_EQ(Child<QPlainTextEdit>(form, "DescriptionBox")->toPlainText(),
            QStringLiteral("line one\nline two"));
  EXPECT_EQ(Child<QLabel>(form, "PriceLabel")->text(), QStringLiteral("到期时间2023年04月14日 00时00分"));
  EXPECT_EQ(Child<QLineEdit>(form, "ParkingBox")->text(), QStringLiteral("4"));
  EXPECT_FALSE(Child(form, "SaveButton")->isVisibleTo(form));
  EXPECT_TRUE(Child(form, "RefreshButton")->isVisibleTo(form));
  EXPECT_TRUE(Child<QLineEdit>(form, "NameBox")->isReadOnly());
  Child<QPushButton>(form, "RefreshButton")->click();
  ASSERT_TRUE(Requested(lw::kRoomList, 2));
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->kind, 1);

  // Changing one's own room: the days may only grow, and the settings open from here.
  details.kind = 2;
  details.details.owner = kMe;
  Reply(lw::BuildRoomListReply(details));
  ASSERT_TRUE(RunUntil([&] { return form->windowTitle() == QStringLiteral("修改聊天室mine[21]的信息"); }));
  EXPECT_EQ(Child<QPushButton>(form, "SaveButton")->text(), QStringLiteral("修改"));
  EXPECT_EQ(Child<QLabel>(form, "PasswordLabel")->text(), QStringLiteral("更改密码"));
  EXPECT_FALSE(Child<QLineEdit>(form, "NameBox")->isReadOnly());
  auto* days = Child<QLineEdit>(form, "DaysBox");
  days->setText(QStringLiteral("2"));
  emit days->textEdited(days->text());
  EXPECT_EQ(Child<QLabel>(form, "AlertLabel")->text(), QStringLiteral("无法减少聊天室开放天数。"));
  days->setText(QStringLiteral("40"));
  emit days->textEdited(days->text());
  EXPECT_EQ(Child<QLabel>(form, "PriceLabel")->text(), QStringLiteral("你需要为此再支付100个Kiv币。"));
  Child<QPushButton>(form, "AdminButton")->click();
  ASSERT_TRUE(Windows().AdminForm());
  ASSERT_TRUE(Requested(lw::kManagers));
  EXPECT_EQ(lw::ReadManagersRequest(Requests(lw::kManagers).back())->room, 21u);
}

// ---- the administration window ----------------------------------------------------------------------

TEST_F(LobbyWindowsTest, OnlyTheOwnerChangesAdministratorsAndAdministratorsLiftBlackListEntriesWhenAllowed) {
  StartSettled();
  M().AdministerRoom(Owned(21, "theirs", 10003));
  ASSERT_TRUE(Requested(lw::kManagers));
  Reply(lw::BuildManagersReply({lw::kListBlack, {10009}}));
  QWidget* form = Windows().AdminForm();
  auto* black = Child<QComboBox>(form, "BlackCombo");
  ASSERT_TRUE(RunUntil([&] { return black->count() == 1; }));

  Child<QComboBox>(form, "ManagerCombo")->setEditText(QStringLiteral("10004"));
  Child<QPushButton>(form, "AddManagerButton")->click();
  EXPECT_TRUE(MessageShown("你没有此权限"));
  ClearMessages();
  Child<QPushButton>(form, "RemoveBlackButton")->click();
  EXPECT_TRUE(MessageShown("你没有此权限"));
  ClearMessages();
  black->setEditText(QString());
  Child<QPushButton>(form, "AddBlackButton")->click();
  EXPECT_TRUE(MessageShown("请输入正确的用户号码。"));
  ClearMessages();
  EXPECT_FALSE(Child<QPushButton>(form, "ApplyButton")->isEnabled());

  // The owner lets administrators lift entries: now they may.
  lw::TRoomSetup setup;
  setup.room = 21;
  setup.managers_unblock = 1;
  Reply(lw::BuildRoomSetup(setup));
  ASSERT_TRUE(RunUntil([&] { return Child<QCheckBox>(form, "ManagersUnblockCheck")->isChecked(); }));
  black->setCurrentIndex(0);
  QString asked;
  AnswerQuestion(true, &asked);
  Child<QPushButton>(form, "RemoveBlackButton")->click();
  EXPECT_EQ(asked, QStringLiteral("确定解除此黑名单号码？"));
  ASSERT_TRUE(Requested(lw::kCollection));
  const auto lift = lw::ReadCollection(Requests(lw::kCollection).back());
  EXPECT_EQ(lift->kind, lw::kRemoveBlack);
  EXPECT_EQ(lift->target, 10009u);
  EXPECT_EQ(lift->room, 21u);
  black->setEditText(QStringLiteral("10010"));
  Child<QPushButton>(form, "AddBlackButton")->click();
  ASSERT_TRUE(Requested(lw::kCollection, 2));
  EXPECT_EQ(lw::ReadCollection(Requests(lw::kCollection).back())->kind, lw::kAddBlack);
  // Applying is the owner's.
  Child<QPushButton>(form, "ApplyButton")->click();
  EXPECT_TRUE(MessageShown("你没有此权限"));
  M().SendGetRoomType();
  ASSERT_TRUE(Requested(lw::kCategories));
  EXPECT_TRUE(Requests(lw::kRoomSetup).empty());
}

// ---- game categories --------------------------------------------------------------------------------

class LobbyGameTest : public LobbyWindowsTest {
 protected:
  void SetUp() override {
    LobbyWindowsTest::SetUp();
    // The updater stand-in writes down its arguments and installs the game plug-in it was asked for.
    const std::filesystem::path updater = runtime_.AppFolder() / UPDATEFILENAME;
    std::ofstream(updater) << "#!/bin/sh\n"
                           << "echo \"$@\" >> \"" << (runtime_.AppFolder() / "updater_args.txt").string()
                           << "\"\n"
                           << "cp \"" << (kProbes / "KivGameProbe.so").string() << "\" \""
                           << (runtime_.AppFolder() / "Plugins").string() << "/$1.so\"\n";
    std::filesystem::permissions(updater, std::filesystem::perms::owner_all);
    GlobalManager->UpdateServerIP = "127.0.0.1";
    GlobalManager->UpdateServerPort = 9010;
  }
  void ClickGame() {
    M().SearchRoom();
    ASSERT_TRUE(Requested(lw::kCategories));
    ReplyCategories(game_);
    TKivFrameBar* bar = Windows().Lobby()->CategoryBar();
    ASSERT_TRUE(RunUntil([&] { return bar->GetItem(7) && bar->GetItem(7)->GetItem(71); }));
    bar->GetItem(7)->GetItem(71)->click();
  }
  std::string game_ = "KivGameProbe:abc:7:3";
};

TEST_F(LobbyGameTest, AMissingGameIsInstalledThroughTheUpdaterStartedAndGivenItsParameterAndTab) {
  StartSettled();
  QString asked;
  AnswerQuestion(true, &asked);
  ClickGame();
  EXPECT_EQ(asked, QStringLiteral("系统检测到此游戏没有安装，是否进行自动下载安装？"));
  std::ifstream args(runtime_.AppFolder() / "updater_args.txt");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "KivGameProbe 127.0.0.1 9010 1 1");
  ASSERT_TRUE(PluginManager->GetPlug("KivGameProbe"));
  // The game's record: string[20] "abc" and the game number 7.
  std::string record = "1 03616263";
  record += std::string(34, '0') + "0700";
  EXPECT_EQ(ProbeLog("game_probe.txt"), (std::vector<std::string>{"start", record, "2 pointer"}));
  QTabWidget* tabs = Windows().Lobby()->Tabs();
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("小游戏"));
  EXPECT_EQ(tabs->currentWidget()->property("plugin").toString(), QStringLiteral("KivGameProbe"));

  // Closing its tab stops the game.
  emit tabs->tabCloseRequested(tabs->currentIndex());
  EXPECT_EQ(ProbeLog("game_probe.txt").back(), "stop");
}

TEST_F(LobbyGameTest, DecliningTheInstallLeavesTheTabEmptyAndOnlyPlainForeignNamesAreGames) {
  StartSettled();
  AnswerQuestion(false);
  ClickGame();
  EXPECT_FALSE(std::filesystem::exists(runtime_.AppFolder() / "updater_args.txt"));
  EXPECT_FALSE(PluginManager->GetPlug("KivGameProbe"));
  EXPECT_TRUE(ProbeLog("game_probe.txt").empty());

  // Only a plain name of a plug-in that is not the system's own may be a game.
  for (const char* name : {"KivChatRoom", "kivfriend", "../KivGameProbe", "<b>Game</b>", ""})
    EXPECT_FALSE(room_lobby::IsGamePluginName(name)) << name;
  EXPECT_TRUE(room_lobby::IsGamePluginName("KivGame_2-x"));
  EXPECT_FALSE(M().UpdateGame("KivFriend"));
  EXPECT_TRUE(MessageShown("自动更新失败。"));
  EXPECT_FALSE(std::filesystem::exists(runtime_.AppFolder() / "updater_args.txt"));
}

}  // namespace
}  // namespace kiv
