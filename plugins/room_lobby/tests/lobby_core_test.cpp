// The room lobby manager against a scripted lobby server over the real transport on loopback: the
// groups and their file, every reply's result texts, what the lobby takes from whom, the connection's
// countdown, entering a room and handing it to the room plug-in, and the local messages.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "lobby_fixture.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room.h"
#include "protocol/local/room_lobby.h"
#include "room_file.h"

namespace kiv {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

using room_lobby::ListedRoom;

std::vector<std::uint32_t> GroupIds(const TManager& manager, std::uint8_t group) {
  std::vector<std::uint32_t> ids;
  for (const TRoomInfo& r : manager.Groups().Group(group)->rooms)
    ids.push_back(+r.RoomID);  // packed: read, never bound
  return ids;
}

std::string Hex(const void* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(data)[i]);
    out += two;
  }
  return out;
}

// ---- the plug-in file ----------------------------------------------------------------------------------

TEST_F(LobbyTest, ThePlugInReportsItselfAndRunsItsManagerThroughTheHost) {
  const std::filesystem::path file = runtime_.AppFolder() / "Plugins" / "KivChatRoom.so";
  std::filesystem::copy_file(std::filesystem::path(KIV_BIN_DIR) / "Plugins" / "KivChatRoom.so", file);
  ASSERT_TRUE(PluginManager->LoadPlugin(file));
  const TPluginInfo& info = PluginManager->GetPlug("kivchatroom")->info;
  EXPECT_EQ(info.name.Text(), "KivChatRoom");
  EXPECT_EQ(info.caption.Text(), "视频聊天室");
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(info.auto_start, 0);
  EXPECT_EQ(info.version, 1001);
  EXPECT_EQ(info.active_graphic.Text(), "ChatRoomActive");
  EXPECT_EQ(info.inactive_graphic.Text(), "ChatRoomInActive");
  EXPECT_NE(info.on_data, nullptr);
  std::uint32_t room = 31;
  EXPECT_TRUE(
      PluginManager->DealMessage("KivChatRoom", room_lobby_messages::kMsgViewRoom, &room, sizeof room));

  // Started, it asks for the room list; the answer comes to it through the message fan-out.
  ASSERT_TRUE(PluginManager->StartPlugin("KivChatRoom"));
  ASSERT_TRUE(Requested(lw::kRoomList));
  EXPECT_EQ(Requests(lw::kRoomList).size(), 1u);           // the message before the start did nothing
  ASSERT_TRUE(PluginManager->StartPlugin("KivChatRoom"));  // again: the same manager, brought to the front
  Reply(RoomList({{21, "mine", 1, 1}}));
  ASSERT_TRUE(RunUntil([&] {
    const auto stored = room_lobby::LoadRoomFile(RoomFile(), kMe);
    return stored && stored->size() == 1;
  }));
  EXPECT_TRUE(
      PluginManager->DealMessage("KivChatRoom", room_lobby_messages::kMsgViewRoom, &room, sizeof room));
  ASSERT_TRUE(Requested(lw::kRoomList, 2));
  EXPECT_EQ(Requests(lw::kRoomList).size(), 2u);
  ASSERT_TRUE(PluginManager->StopPlugin("KivChatRoom"));
  EXPECT_TRUE(RunUntil([&] { return lobby_.LostCount() == 1; }));  // its connection closes with it
}

// ---- the groups and their file -----------------------------------------------------------------------

TEST_F(LobbyTest, TheEleventhVisitedRoomDropsTheOldestAndAVisitAgainMovesToTheHead) {
  StartSettled();
  auto visit = [&](std::uint32_t room, std::size_t count) {
    M().ChooseRoom(ListedRoom(room, "room " + std::to_string(room), 0, 1));
    M().EnterRoom(room);
    ASSERT_TRUE(Requested(lw::kEnter, count));
    EXPECT_EQ(lw::ReadEnter(Requests(lw::kEnter).back())->room, room);
    Reply(EnterReply(room, 0));
    ASSERT_TRUE(RunUntil([&] { return !GroupIds(M(), 3).empty() && GroupIds(M(), 3).front() == room; }));
  };
  for (std::uint32_t room = 1; room <= 11; ++room) visit(room, room);
  EXPECT_EQ(GroupIds(M(), 3), (std::vector<std::uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  visit(6, 12);
  EXPECT_EQ(GroupIds(M(), 3), (std::vector<std::uint32_t>{6, 11, 10, 9, 8, 7, 5, 4, 3, 2}));
  // The file follows, with the group each room is in.
  const auto stored = room_lobby::LoadRoomFile(RoomFile(), kMe);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 10u);
  EXPECT_EQ(+(*stored)[0].RoomID, 6u);
  EXPECT_EQ((*stored)[0].Group, 3);
  EXPECT_EQ((*stored)[0].RoomName.Text(), "room 6");
}

TEST_F(LobbyTest, WithoutAFileOfItsOwnTheManagerAsksForTheListAndFillsTheGroupsFromIt) {
  const Bytes own = room_lobby::RoomFileBytes(kMe, {ListedRoom(5, "five", 1, 1), ListedRoom(6, "six", 3, 1)});
  Bytes other_version = own;
  other_version[4] ^= 1;
  const struct {
    const char* name;
    std::optional<Bytes> file;
  } cases[] = {
      {"no file", std::nullopt},
      {"another user's file", room_lobby::RoomFileBytes(kMe + 1, {ListedRoom(5, "five", 1, 1)})},
      {"a file of another version", other_version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(RoomFile().parent_path());
    if (c.file) {
      std::filesystem::create_directories(RoomFile().parent_path());
      std::ofstream(RoomFile(), std::ios::binary)
          .write(reinterpret_cast<const char*>(c.file->data()), static_cast<std::streamsize>(c.file->size()));
    }
    const std::size_t before = Requests(lw::kRoomList).size();
    Start();
    ASSERT_TRUE(Requested(lw::kRoomList, before + 1));
    const auto request = lw::ReadRoomListRequest(Requests(lw::kRoomList).back());
    EXPECT_EQ(request->user, kMe);
    EXPECT_EQ(request->kind, 0);
    EXPECT_TRUE(M().Groups().Group(1)->rooms.empty());
    // Entries of groups 1 and 2 are taken, anything else is dropped.
    Reply(RoomList({{21, "mine", 1, 1}, {22, "liked", 2, 2}, {23, "odd", 3, 1}}));
    ASSERT_TRUE(RunUntil([&] { return GroupIds(M(), 2) == std::vector<std::uint32_t>{22}; }));
    EXPECT_EQ(GroupIds(M(), 1), std::vector<std::uint32_t>{21});
    EXPECT_TRUE(GroupIds(M(), 3).empty());
    // A stopped manager closes its connection; the next one connects once it is gone.
    const std::size_t lost = lobby_.LostCount();
    Stop();
    ASSERT_TRUE(RunUntil([&] { return lobby_.LostCount() == lost + 1; }));
  }

  // The list just taken was saved: the next start reads it and asks for nothing.
  const std::size_t before = Requests(lw::kRoomList).size();
  Start();
  EXPECT_EQ(GroupIds(M(), 1), std::vector<std::uint32_t>{21});
  EXPECT_EQ(M().Groups().Group(2)->rooms[0].RoomName.Text(), "liked");
  EXPECT_EQ(M().Groups().Group(2)->rooms[0].OpenFlag, 2);
  M().SendGetRoomType();  // requests go out in order: a list request would have come first
  ASSERT_TRUE(Requested(lw::kCategories));
  EXPECT_EQ(Requests(lw::kRoomList).size(), before);
}

TEST_F(LobbyTest, RefreshingEmptiesTheOwnGroupsOnlyAndARepeatedListDoesNotRepeatRooms) {
  StartSettled();
  M().ChooseRoom(ListedRoom(9, "visited", 0, 1));
  M().EnterRoom(9);
  ASSERT_TRUE(Requested(lw::kEnter));
  Reply(EnterReply(9, 0));
  Reply(RoomList({{21, "mine", 1, 1}}));
  ASSERT_TRUE(RunUntil([&] { return GroupIds(M(), 1).size() == 1 && GroupIds(M(), 3).size() == 1; }));
  M().UpdateRoomList();
  EXPECT_TRUE(GroupIds(M(), 1).empty());
  EXPECT_EQ(GroupIds(M(), 3), std::vector<std::uint32_t>{9});
  ASSERT_TRUE(Requested(lw::kRoomList, 2));
  Reply(RoomList({{21, "mine", 1, 1}, {24, "new", 1, 1}}));
  Reply(RoomList({{21, "mine", 1, 1}, {24, "new", 1, 1}}));
  Barrier();
  EXPECT_EQ(GroupIds(M(), 1), (std::vector<std::uint32_t>{21, 24}));
}

// ---- result texts -----------------------------------------------------------------------------------

TEST_F(LobbyTest, EveryCollectionResultShowsItsText) {
  StartSettled();
  Reply(RoomList({{31, "liked", 2, 1}}));
  Barrier();
  const struct {
    std::uint8_t kind, result;
    const char* text;
  } cases[] = {
      {lw::kCollect, 6, "操作失败,可能服务器正忙。"},
      {lw::kAddManager, 2, "操作失败,聊天室不存在或者过期。"},
      {lw::kCollect, 1, "你之前已经收藏此聊天室。"},
      {lw::kAddManager, 1, "添加管理员失败，原因是管理员号码重复。"},
      {lw::kAddManager, 3, "添加管理员失败，原因是已经达到房间管理员最大数目。"},
      {lw::kAddManager, 4, "添加管理员失败，原因是要添加的管理员号码是室主。"},
      {lw::kAddManager, 5, "添加管理员失败，原因是你没有这个权限。"},
      {lw::kAddManager, 0, "管理员添加成功。"},
      {lw::kRemoveManager, 3, "删除管理员失败，原因是你没有这个权限。"},
      {lw::kRemoveManager, 0, "管理员删除成功。"},
      {lw::kAddBlack, 1, "添加黑名单号码失败，原因是黑名单号码重复。"},
      {lw::kAddBlack, 3, "添加黑名单号码失败，原因是已经达到房间黑名单最大数目。"},
      {lw::kAddBlack, 4, "添加黑名单号码失败，原因是要添加的黑名单号码是室主或者管理员。"},
      {lw::kAddBlack, 5, "添加黑名单号码失败，原因是你没有这个权限。"},
      {lw::kAddBlack, 0, "黑名单号码添加成功。"},
      {lw::kRemoveBlack, 5, "删除黑名单号码失败，原因是你没有这个权限。"},
      {lw::kRemoveBlack, 0, "黑名单号码删除成功。"},
      {lw::kUncollect, 0, "聊天室删除成功。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ClearMessages();
    Reply(CollectionResult(c.kind, c.result, 31));
    EXPECT_TRUE(MessageShown(c.text));
    EXPECT_EQ(Messages().size(), 1u);
  }
  EXPECT_TRUE(GroupIds(M(), 2).empty());  // the favourite was removed at the end
}

TEST_F(LobbyTest, EveryRefusedEnterShowsItsTextAndAFullRoomOffersTheUpgrade) {
  StartSettled();
  const struct {
    std::uint8_t result;
    const char* text;
  } cases[] = {
      {1, "聊天室已经不存在，可能已经过期。"},
      {3, "进入聊天室失败，密码不正确。"},
      {4, "进入聊天室失败，处理出错。"},
      {5, "进入聊天室失败，聊天室已经关闭。"},
      {6, "进入聊天室失败，你已经被列入此聊天室黑名单。"},
      {7, "进入聊天室失败，聊天室已经被冻结。"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ClearMessages();
    M().EnterRoom(40 + c.result);
    ASSERT_TRUE(Requested(lw::kEnter, ++sent));
    Reply(EnterReply(40 + c.result, c.result));
    EXPECT_TRUE(MessageShown(c.text));
  }
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    QString asked;
    AnswerQuestion(yes, &asked);
    M().EnterRoom(50);
    ASSERT_TRUE(Requested(lw::kEnter, ++sent));
    Reply(EnterReply(50, 2));
    ASSERT_TRUE(RunUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, QStringLiteral("聊天室已经满员，升级到会员用户即可进入满人聊天室，是否升级？"));
    Barrier();
    EXPECT_EQ(host_codes_, yes ? std::vector<std::uint32_t>{kMsgOpenMallPage} : std::vector<std::uint32_t>{});
  }
  EXPECT_FALSE(M().View().LobbyOpen());  // no refusal opened the lobby
}

TEST_F(LobbyTest, AFailedCreateTellsWhyInTheAlertLineAndASuccessAddsTheRoomToGroupOne) {
  SetAppType(1);
  StartSettled();
  M().CreateRoom();
  room_lobby::TRoomChange change;
  change.name = "新房间";
  change.category = 4;
  change.subcategory = 41;
  change.max_members = 10;
  change.days = 30;
  change.max_speakers = 5;
  change.password = "pw";
  change.description = "hello";
  const struct {
    std::uint8_t result;
    const char* text;
  } failures[] = {
      {2, "已经超过每个用户建立聊天室最大数量。"},
      {3, "你持有的Kiv币不足。"},
      {4, "处理聊天室数据出错。"},
      {5, "创建聊天室失败，建立聊天室开放天数不足。"},
      {6, "聊天室不存在,或者已经过期。"},
  };
  auto* alert = Windows().RoomForm()->findChild<QLabel*>(QStringLiteral("AlertLabel"));
  std::size_t sent = 0;
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    M().SendCreateRoomMessage(change);
    ASSERT_TRUE(Requested(lw::kCreate, ++sent));
    Reply(lw::BuildCreateResult({kMe, f.result, 0, 0, 0}));
    ASSERT_TRUE(RunUntil([&] { return alert->text() == QString::fromUtf8(f.text); }));
  }
  const auto request = lw::ReadCreate(Requests(lw::kCreate).back());
  EXPECT_EQ(request->modify, 0);
  EXPECT_EQ(request->name, "新房间");
  EXPECT_EQ(request->category, 4);
  EXPECT_EQ(request->subcategory, 41);
  EXPECT_EQ(request->open_days, 30);
  EXPECT_EQ(request->open_flag, lw::kRoomOpen);
  EXPECT_EQ(request->user, kMe);
  EXPECT_EQ(request->password_digest.size(), 16u);

  // An answer for another user, or one this client did not wait for, changes nothing.
  M().SendCreateRoomMessage(change);
  ASSERT_TRUE(Requested(lw::kCreate, ++sent));
  Reply(lw::BuildCreateResult({kMe + 1, 0, 0, 777, 0}));
  Reply(lw::BuildCreateResult({kMe, 0, 1, 777, 0}));
  Barrier();
  EXPECT_TRUE(GroupIds(M(), 1).empty());
  Reply(lw::BuildCreateResult({kMe, 0, 0, 777, 45000.5}));
  EXPECT_TRUE(MessageShown("你的聊天室已经成功的创建，聊天室号码是777。"));
  ASSERT_EQ(GroupIds(M(), 1), std::vector<std::uint32_t>{777});
  const TRoomInfo& created = M().Groups().Group(1)->rooms[0];
  EXPECT_EQ(created.RoomName.Text(), "新房间");
  EXPECT_EQ(+created.MasterCode, kMe);
  EXPECT_EQ(+created.RoomType, 4);
  EXPECT_EQ(created.RoomKind, 1);
  EXPECT_EQ(created.HasPassword, 1);
  EXPECT_EQ(+created.RentStart, 45000.5);
  EXPECT_EQ(+room_lobby::LoadRoomFile(RoomFile(), kMe)->at(0).RoomID, 777u);
  EXPECT_TRUE(RunUntil([&] { return !Windows().RoomForm(); }));  // closed

  // A modify changes the record in place; an empty password box keeps the password.
  ClearMessages();
  change.modify = true;
  change.room = 777;
  change.room_kind = 1;
  change.name = "改名";
  change.days = 60;
  change.password.clear();
  M().SendCreateRoomMessage(change);
  ASSERT_TRUE(Requested(lw::kCreate, ++sent));
  Reply(lw::BuildCreateResult({kMe, 0, 1, 777, 45000.5}));
  EXPECT_TRUE(MessageShown("聊天室修改成功。"));
  EXPECT_EQ(M().Groups().Group(1)->rooms[0].RoomName.Text(), "改名");
  EXPECT_EQ(+M().Groups().Group(1)->rooms[0].OpenDays, 60);
  EXPECT_EQ(M().Groups().Group(1)->rooms[0].HasPassword, 1);
}

// ---- what is taken from whom --------------------------------------------------------------------------

TEST_F(LobbyTest, ALateSearchResultOfAnotherKindOrCategoryIsIgnored) {
  StartSettled();
  M().SearchRoom();
  M().SelectCategory(5);
  ASSERT_TRUE(Requested(lw::kSearch));
  auto result = [](std::uint8_t kind, std::uint32_t category, std::uint32_t room, std::uint32_t user = kMe) {
    lw::TSearchResult m;
    m.people = 12;
    m.user = user;
    m.kind = kind;
    m.category = category;
    m.pages = 3;
    m.page = 1;
    m.matches = 30;
    m.rooms = {Entry(room, "r")};
    return lw::BuildSearchResult(m);
  };
  // The user searches by number meanwhile.
  ASSERT_TRUE(M().FindRooms(lw::kSearchNumber, QStringLiteral("123")));
  ASSERT_TRUE(Requested(lw::kSearch, 2));
  const auto by_number = lw::ReadSearch(Requests(lw::kSearch).back());
  EXPECT_EQ(by_number->kind, lw::kSearchNumber);
  EXPECT_EQ(by_number->room, 123u);
  Reply(result(lw::kSearchCategory, 5, 1));         // the category page arrives late
  Reply(result(lw::kSearchNumber, 0, 2, kMe + 1));  // for someone else
  Reply(result(lw::kSearchNumber, 0, 123));
  ASSERT_TRUE(RunUntil([&] { return !M().Search().rooms.empty(); }));
  ASSERT_EQ(M().Search().rooms.size(), 1u);
  EXPECT_EQ(+M().Search().rooms[0].RoomID, 123u);

  // Back to a category page: a result of another category is ignored too.
  M().SelectCategory(6);
  ASSERT_TRUE(Requested(lw::kSearch, 3));
  Reply(result(lw::kSearchCategory, 5, 1));
  Reply(result(lw::kSearchCategory, 6, 600));
  ASSERT_TRUE(RunUntil([&] { return !M().Search().rooms.empty(); }));
  EXPECT_EQ(+M().Search().rooms[0].RoomID, 600u);
  EXPECT_EQ(M().Search().pages, 3);
  EXPECT_EQ(M().People(), 12u);
}

TEST_F(LobbyTest, ShortOrMalformedRepliesChangeNothing) {
  StartSettled();
  Reply(RoomList({{21, "mine", 1, 1}}));
  M().SearchRoom();
  M().SelectCategory(5);
  ASSERT_TRUE(Requested(lw::kSearch));
  Barrier();
  std::size_t categories = M().Categories().All().size();
  M().EnterRoom(70);
  ASSERT_TRUE(Requested(lw::kEnter));

  auto cut = [](Bytes m, std::size_t drop) {
    m.resize(m.size() - drop);
    return m;
  };
  auto patched = [](Bytes m, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
    return m;
  };
  lw::TSearchResult search;
  search.user = kMe;
  search.category = 5;
  search.rooms = {Entry(1, "a"), Entry(2, "b")};
  lw::TCategories two;
  two.categories = {{100, 0, "x", 0, 0, "", 0}, {101, 0, "y", 0, 0, "", 0}};
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"a search result one byte short of its rooms", cut(lw::BuildSearchResult(search), 1)},
      {"a search result claiming more rooms", patched(lw::BuildSearchResult(search), 23, {3, 0})},
      {"a room list one byte short", cut(RoomList({{25, "a", 1, 1}, {26, "b", 2, 1}}), 1)},
      {"a room list claiming 255 rooms", patched(RoomList({{25, "a", 1, 1}}), 12, {255})},
      {"a room list shorter than its header", cut(RoomList({}), 1)},
      {"details one byte short", cut(lw::BuildRoomListReply({kMe, 1, {}, {}}), 1)},
      {"categories one byte short", cut(lw::BuildCategories(two), 1)},
      {"categories claiming a huge count", patched(lw::BuildCategories(two), 8, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"an enter reply one byte short", cut(EnterReply(70, 0), 1)},
      {"a collection result one byte short", cut(CollectionResult(lw::kUncollect, 0, 21), 1)},
      {"a create result one byte short", cut(lw::BuildCreateResult({kMe, 0, 0, 5, 0}), 1)},
      {"a list of administrators claiming more codes", patched(lw::BuildManagersReply({1, {1, 2}}), 5, {9})},
      {"settings one byte short", cut(lw::BuildRoomSetup({}), 1)},
      {"a code alone", Bytes{0x11, 0x00, 0x05, 0x00}},
      {"less than a code", Bytes{0x11, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.message);
    Barrier();
    EXPECT_EQ(GroupIds(M(), 1), std::vector<std::uint32_t>{21});
    EXPECT_TRUE(GroupIds(M(), 2).empty());
    EXPECT_TRUE(M().Search().rooms.empty());
    EXPECT_EQ(M().Categories().All().size(), ++categories);
    EXPECT_FALSE(Windows().RoomForm());
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(GroupIds(M(), 3).empty());
  }
}

TEST_F(LobbyTest, RepliesAreTakenFromTheLobbyConnectionOnlyAndNotAfterItEnded) {
  StartSettled();
  const std::uint16_t lobby = M().Connection().Handle();
  ASSERT_NE(lobby, 0);
  EXPECT_EQ(GlobalManager->ChatRoomServer, lobby);
  const Bytes list = RoomList({{21, "mine", 1, 1}});
  M().OnDataRecive(static_cast<std::uint16_t>(lobby + 1), list.data(),
                   static_cast<std::uint32_t>(list.size()));
  EXPECT_TRUE(GroupIds(M(), 1).empty());

  // The lobby server ends the connection: its handle means nothing any more.
  lobby_.Disconnect(Client());
  ASSERT_TRUE(RunUntil([&] { return M().Connection().Handle() == 0 && lobby_.LostCount() == 1; }));
  EXPECT_EQ(GlobalManager->ChatRoomServer, 0);
  M().OnDataRecive(lobby, list.data(), static_cast<std::uint32_t>(list.size()));
  EXPECT_TRUE(GroupIds(M(), 1).empty());

  // The next request connects again, and the new connection is believed.
  M().SendGetRoomType();
  ASSERT_TRUE(Requested(lw::kCategories));
  EXPECT_NE(M().Connection().Handle(), 0);
  Reply(list);
  ASSERT_TRUE(RunUntil([&] { return GroupIds(M(), 1) == std::vector<std::uint32_t>{21}; }));
}

// ---- the connection's countdown -----------------------------------------------------------------------

TEST_F(LobbyTest, TheConnectionEndsOnTheThirdTickAfterTheLastRequest) {
  room_lobby::TLobbyOptions options;
  options.countdown_tick_ms = 3600000;  // the test ticks
  Start(options);
  ASSERT_TRUE(Requested(lw::kRoomList));
  room_lobby::TLobbyConnection& connection = M().Connection();
  EXPECT_EQ(connection.Countdown(), 3);
  EXPECT_TRUE(connection.Timer().isActive());
  connection.Tick();
  connection.Tick();
  M().SendGetRoomType();  // a request starts the count again
  EXPECT_EQ(connection.Countdown(), 3);
  connection.Tick();
  connection.Tick();
  EXPECT_NE(connection.Handle(), 0);
  EXPECT_EQ(lobby_.LostCount(), 0u);
  connection.Tick();
  EXPECT_EQ(connection.Handle(), 0);
  EXPECT_FALSE(connection.Timer().isActive());
  // A request at once waits for the closing association to go and makes a new one.
  const std::size_t categories = Requests(lw::kCategories).size();
  M().SendGetRoomType();
  EXPECT_EQ(lobby_.LostCount(), 1u);
  EXPECT_NE(connection.Handle(), 0);
  ASSERT_TRUE(Requested(lw::kCategories, categories + 1));
}

TEST_F(LobbyTest, TheCountdownTimerEndsAnIdleConnection) {
  room_lobby::TLobbyOptions options;
  options.countdown_tick_ms = 20;
  Start(options);
  ASSERT_TRUE(Requested(lw::kRoomList));
  EXPECT_TRUE(RunUntil([&] { return lobby_.LostCount() == 1; }));
  EXPECT_EQ(M().Connection().Handle(), 0);
}

TEST_F(LobbyTest, AFailedConnectionIsTold) {
  GlobalManager->ChatRoomServerPort = 1;  // nobody answers there
  room_lobby::TLobbyOptions options;
  options.connect_timeout_ms = 300;
  Start(options);
  EXPECT_TRUE(MessageShown("连接服务器失败."));
  EXPECT_EQ(M().Connection().Handle(), 0);
}

// ---- entering a room --------------------------------------------------------------------------------

TEST_F(LobbyTest, EnteringWhileInARoomAsksFirstAndRefusingSendsNothing) {
  LoadProbe("KivRoomProbe.so");
  ASSERT_TRUE(PluginManager->StartPlugin(room_messages::kPlugin));
  StartSettled();
  QString asked;
  AnswerQuestion(false, &asked);
  M().EnterRoom(500);
  EXPECT_EQ(asked, QStringLiteral("你已经身处一个聊天室之中,是否退出当前聊天室？"));
  M().SendGetRoomType();
  ASSERT_TRUE(Requested(lw::kCategories));
  EXPECT_TRUE(Requests(lw::kEnter).empty());
  EXPECT_TRUE(PluginManager->GetPluginWorking(room_messages::kPlugin));

  AnswerQuestion(true);
  M().EnterRoom(500);
  ASSERT_TRUE(Requested(lw::kEnter));
  EXPECT_FALSE(PluginManager->GetPluginWorking(room_messages::kPlugin));
  EXPECT_EQ(ProbeLog("room_probe.txt"), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(LobbyTest, AnAdmittedRoomIsHandedToTheRoomPlugInWithItsServers) {
  LoadProbe("KivRoomProbe.so");
  StartSettled();
  M().ChooseRoom(ListedRoom(700, "seven", 0, 1));
  M().EnterRoom(700);
  ASSERT_TRUE(Requested(lw::kEnter));
  const auto request = lw::ReadEnter(Requests(lw::kEnter).back());
  EXPECT_EQ(request->user, kMe);
  EXPECT_EQ(request->nickname, "me");
  EXPECT_TRUE(request->password.empty());
  // The room server's reply (type 2) and a reply for another room are not the lobby's answer.
  Reply(EnterReply(700, 0, lw::enter_reply::kFromRoom));
  Reply(EnterReply(701, 0));
  Barrier();
  EXPECT_FALSE(PluginManager->GetPluginWorking(room_messages::kPlugin));

  Reply(EnterReply(700, 0));
  TChatRoomServerInfo expected{};
  expected.RoomID = 700;
  expected.ServerIP.SetText("127.0.0.2");
  expected.ServerPort = 9013;
  expected.SecondServerIP.SetText("127.0.0.3");
  expected.SecondServerPort = 9014;
  expected.Flag = 7;
  const std::string handed = "70034 " + Hex(&expected, sizeof expected);
  ASSERT_TRUE(RunUntil([&] {
    return ProbeLog("room_probe.txt") == std::vector<std::string>{"start", handed};
  }));
  EXPECT_TRUE(M().View().LobbyOpen());
  EXPECT_EQ(GroupIds(M(), 3), std::vector<std::uint32_t>{700});
}

// ---- local messages ---------------------------------------------------------------------------------

TEST_F(LobbyTest, LocalMessagesFromOtherPlugInsBecomeTheirRequests) {
  StartSettled();
  auto deal = [this](std::uint32_t code, std::uint32_t value) {
    M().DealMessage(code, &value, sizeof value);
  };
  using namespace room_lobby_messages;
  deal(kMsgViewRoom, 31);
  ASSERT_TRUE(Requested(lw::kRoomList, 2));
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->kind, 1);
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->room, 31u);
  deal(kMsgModifyRoom, 32);
  ASSERT_TRUE(Requested(lw::kRoomList, 3));
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->kind, 2);
  deal(kMsgEnterRoomLater, 33);
  ASSERT_TRUE(Requested(lw::kEnter, 1));
  EXPECT_EQ(lw::ReadEnter(Requests(lw::kEnter).back())->room, 33u);
  deal(kMsgEnterRoom, 34);
  ASSERT_TRUE(Requested(lw::kEnter, 2));
  EXPECT_EQ(lw::ReadEnter(Requests(lw::kEnter).back())->room, 34u);
  deal(kMsgCollectRoom, 35);
  ASSERT_TRUE(Requested(lw::kCollection, 1));
  auto collection = lw::ReadCollection(Requests(lw::kCollection).back());
  EXPECT_EQ(collection->kind, lw::kCollect);
  EXPECT_EQ(collection->target, kMe);
  EXPECT_EQ(collection->room, 35u);
  deal(kMsgAddMeAsManager, 36);
  ASSERT_TRUE(Requested(lw::kCollection, 2));
  collection = lw::ReadCollection(Requests(lw::kCollection).back());
  EXPECT_EQ(collection->kind, lw::kAddManager);
  EXPECT_EQ(collection->target, kMe);
  deal(kMsgShowCategory, 37);
  ASSERT_TRUE(Requested(lw::kSearch, 1));
  const auto page = lw::ReadSearch(Requests(lw::kSearch).back());
  EXPECT_EQ(page->kind, lw::kSearchCategory);
  EXPECT_EQ(page->category, 37u);
  EXPECT_EQ(page->page, 1u);
  ASSERT_TRUE(Windows().Lobby());
  EXPECT_TRUE(Requested(lw::kCategories));  // a new lobby window asks for the categories

  // The room plug-in's caption and room tab, and the own balance.
  QTabWidget* tabs = Windows().Lobby()->Tabs();
  const int room_tab = tabs->indexOf(Windows().Lobby()->RoomTab());
  EXPECT_FALSE(tabs->isTabVisible(room_tab));
  EXPECT_EQ(GlobalManager->RoomTabPage, Windows().Lobby()->RoomTab());
  char caption[] = "房间 [88]";
  M().DealMessage(kMsgRoomTabShown, caption, sizeof caption);
  EXPECT_EQ(Windows().Lobby()->windowTitle(), QStringLiteral("房间 [88]"));
  EXPECT_TRUE(tabs->isTabVisible(room_tab));
  M().DealMessage(kMsgRoomTabHidden, nullptr, 0);
  ASSERT_TRUE(RunUntil([&] { return !tabs->isTabVisible(room_tab); }));
  EXPECT_EQ(Windows().Lobby()->windowTitle(), QStringLiteral("聊天室大厅"));
  GlobalManager->Me->SetMoney(4321);
  M().DealMessage(kMsgRefreshOwnData, nullptr, 0);
  EXPECT_EQ(Windows().Lobby()->findChild<QLabel*>(QStringLiteral("MoneyLabel"))->text(),
            QStringLiteral("Kiv币:4321"));
  // A room id that does not fit the data is read as nothing, not past it.
  std::uint16_t short_id = 5;
  M().DealMessage(kMsgViewRoom, &short_id, sizeof short_id);
  ASSERT_TRUE(Requested(lw::kRoomList, 4));
  EXPECT_EQ(lw::ReadRoomListRequest(Requests(lw::kRoomList).back())->room, 0u);
}

// ---- favourites, categories and administration ---------------------------------------------------------

TEST_F(LobbyTest, AFavouriteCollectedFromTheListJoinsGroupTwoAndCanBeDeleted) {
  StartSettled();
  M().SearchRoom();
  M().SelectCategory(5);
  ASSERT_TRUE(Requested(lw::kSearch));
  lw::TSearchResult page;
  page.user = kMe;
  page.category = 5;
  page.rooms = {Entry(900, "九百")};
  Reply(lw::BuildSearchResult(page));
  ASSERT_TRUE(RunUntil([&] { return !M().Search().rooms.empty(); }));
  M().CollectRoom(M().Search().rooms[0]);
  ASSERT_TRUE(Requested(lw::kCollection));
  Reply(CollectionResult(lw::kCollect, 0, 900));
  EXPECT_TRUE(MessageShown("聊天室收藏成功。"));
  ASSERT_EQ(GroupIds(M(), 2), std::vector<std::uint32_t>{900});
  EXPECT_EQ(M().Groups().Group(2)->rooms[0].RoomName.Text(), "九百");
  EXPECT_EQ(room_lobby::LoadRoomFile(RoomFile(), kMe)->at(0).Group, 2);

  ClearMessages();
  AnswerQuestion(true);
  M().DeleteRoom(900);
  ASSERT_TRUE(Requested(lw::kCollection, 2));
  EXPECT_EQ(lw::ReadCollection(Requests(lw::kCollection).back())->kind, lw::kUncollect);
  Reply(CollectionResult(lw::kUncollect, 0, 900));
  EXPECT_TRUE(MessageShown("聊天室删除成功。"));
  EXPECT_TRUE(GroupIds(M(), 2).empty());

  // A room known by its id only: the list is asked for again, so the favourite shows.
  const std::size_t lists = Requests(lw::kRoomList).size();
  std::uint32_t room = 901;
  M().DealMessage(room_lobby_messages::kMsgCollectRoom, &room, sizeof room);
  ASSERT_TRUE(Requested(lw::kCollection, 3));
  Reply(CollectionResult(lw::kCollect, 0, 901));
  ASSERT_TRUE(Requested(lw::kRoomList, lists + 1));
}

TEST_F(LobbyTest, CategoriesAskedForAgainAreUpdatedInPlace) {
  StartSettled();
  M().SearchRoom();
  ASSERT_TRUE(Requested(lw::kCategories));
  lw::TCategories first;
  first.people = 8;
  first.categories = {
      {4, 0, "交友", 5, 0, "", 0}, {41, 4, "聊天", 3, 0, "", 0}, {7, 0, "游戏", 0, 2, "g:p:1:1", 0}};
  Reply(lw::BuildCategories(first));
  TKivFrameBar* bar = Windows().Lobby()->CategoryBar();
  ASSERT_TRUE(RunUntil([&] { return bar->GetItem(4) != nullptr; }));
  lw::TCategories second;
  second.people = 9;
  second.categories = {
      {4, 0, "交友广场", 6, 0, "", 0}, {41, 4, "聊天", 4, 0, "", 0}, {42, 4, "音乐", 1, 1, "", 0}};
  Reply(lw::BuildCategories(second));
  ASSERT_TRUE(RunUntil([&] { return bar->GetItem(4)->GetItem(42) != nullptr; }));
  std::size_t sections = 0;
  for (TKivFrameBarItem* s : bar->Items()) sections += s->Tag() == 4 ? 1 : 0;
  EXPECT_EQ(sections, 1u);
  EXPECT_EQ(bar->GetItem(4)->CaptionText(), QStringLiteral("交友广场(6)"));
  EXPECT_EQ(bar->GetItem(4)->GetItem(41)->text(), QStringLiteral("聊天(4)"));
  EXPECT_EQ(bar->GetItem(4)->findChildren<TKivButton*>(QStringLiteral("CategoryButton")).size(), 2);
  EXPECT_EQ(bar->GetItem(7)->CaptionText(), QStringLiteral("游戏"));
  EXPECT_EQ(Windows().Lobby()->findChild<QGroupBox*>(QStringLiteral("CategoryBox"))->title(),
            QStringLiteral("聊天室分类 9人"));
  EXPECT_EQ(M().Categories().All().size(), 4u + (next_barrier_ - 60000u));

  // A click on a room category lists its page 1.
  bar->GetItem(4)->GetItem(41)->click();
  ASSERT_TRUE(Requested(lw::kSearch));
  EXPECT_EQ(lw::ReadSearch(Requests(lw::kSearch).back())->category, 41u);
}

TEST_F(LobbyTest, TheAdministrationListsAndSettingsFollowTheLobbyServer) {
  StartSettled();
  TRoomInfo room = ListedRoom(321, "mine", 1, 1);
  room.MasterCode = kMe;
  M().AdministerRoom(room);
  ASSERT_TRUE(Requested(lw::kManagers));
  const auto request = lw::ReadManagersRequest(Requests(lw::kManagers).back());
  EXPECT_EQ(request->room, 321u);
  EXPECT_EQ(request->user, kMe);
  Reply(lw::BuildManagersReply({lw::kListManagers, {10002, 10003}}));
  Reply(lw::BuildManagersReply({lw::kListBlack, {10009}}));
  Reply(lw::BuildManagersReply({lw::kListManagers, {10002, 10003}}));  // asked again: replaced, not added
  lw::TRoomSetup other_room;
  other_room.room = 322;
  other_room.welcome = "not this one";
  Reply(lw::BuildRoomSetup(other_room));
  Barrier();
  ASSERT_TRUE(M().Admin());
  EXPECT_EQ(M().Admin()->managers, (std::vector<std::uint32_t>{10002, 10003}));
  EXPECT_EQ(M().Admin()->black_list, std::vector<std::uint32_t>{10009});
  EXPECT_FALSE(M().Admin()->setup);
  QWidget* form = Windows().AdminForm();
  ASSERT_TRUE(form);
  auto* apply = form->findChild<QPushButton*>(QStringLiteral("ApplyButton"));
  EXPECT_FALSE(apply->isEnabled());  // nothing to apply before the settings came

  lw::TRoomSetup setup;
  setup.room = 321;
  setup.opaque = 0xA1B2C3D4;
  setup.background = "http://x/bg.png";
  setup.background_mode = 2;
  setup.welcome = "欢迎";
  setup.public_chat = 1;
  setup.deputy = 10004;
  Reply(lw::BuildRoomSetup(setup));
  ASSERT_TRUE(RunUntil([&] { return apply->isEnabled(); }));
  EXPECT_EQ(form->findChild<QPlainTextEdit*>(QStringLiteral("WelcomeBox"))->toPlainText(),
            QStringLiteral("欢迎"));

  Reply(CollectionResult(lw::kAddManager, 0, 321, 10005));
  Reply(CollectionResult(lw::kRemoveBlack, 0, 321, 10009));
  Reply(CollectionResult(lw::kAddBlack, 0, 999, 10006));  // another room's: the lists stay
  Barrier();
  EXPECT_EQ(M().Admin()->managers, (std::vector<std::uint32_t>{10002, 10003, 10005}));
  EXPECT_TRUE(M().Admin()->black_list.empty());

  form->findChild<QCheckBox*>(QStringLiteral("BlockPublicChatCheck"))->setChecked(true);
  apply->click();
  ASSERT_TRUE(Requested(lw::kRoomSetup));
  const auto sent = lw::ReadRoomSetup(Requests(lw::kRoomSetup).back());
  EXPECT_EQ(sent->type, 0);
  EXPECT_EQ(sent->user, kMe);
  EXPECT_EQ(sent->room, 321u);
  EXPECT_EQ(sent->opaque, 0xA1B2C3D4u);
  EXPECT_EQ(sent->background, "http://x/bg.png");
  EXPECT_EQ(sent->background_mode, 2);
  EXPECT_EQ(sent->welcome, "欢迎");
  EXPECT_EQ(sent->public_chat, 0);
  EXPECT_EQ(sent->deputy, 10004u);
  EXPECT_EQ(sent->password_digest.size(), 16u);
  EXPECT_TRUE(RunUntil([&] { return !Windows().AdminForm(); }));
}

}  // namespace
}  // namespace kiv
