// The lobby role against the real server in process: rooms created, paid for, found and entered by
// real clients over loopback, and every refusal the client has a text for.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "lobby_fixture.h"
#include "lobby_rules.h"
#include "server_fixture.h"
#include "udp_kivudp.h"
#include "sqlite_statement.h"

namespace kiv::server {
namespace {

using kiv::testing::TProtocolClient;

// The demo rooms of 10003 (--seed-demo), by number.
constexpr std::uint32_t kSmallRoom = 1001, kBigRoom = 1002, kPasswordRoom = 1003;
// What 10 days of a new room cost a demo user (type 1, with the abate permission): (100 div 100) × 80 a day.
constexpr std::int64_t kTenDays = 800;

class LobbyTest : public ServerFixture {
 protected:
  std::unique_ptr<TLobbyUser> Join(std::uint32_t code, const std::string& password = kDemoPassword) {
    auto u = JoinLobby(Login(), code, password);
    EXPECT_TRUE(u->ok()) << "user " << code;
    return u;
  }
  std::string Admin(const std::vector<std::string>& args) { return server_->Admin(args); }
  // A user of type 0 (no abate, no full or closed rooms) with `money`.
  std::uint32_t PlainUser(std::uint32_t code, std::int64_t money) {
    EXPECT_EQ(Admin({"add-user", std::to_string(code), kDemoPassword, "普通用户", std::to_string(money)}),
              "added " + std::to_string(code) + "\n");
    return code;
  }
  void TearDown() override {
    sqlite3_close(db_);
    ServerFixture::TearDown();
  }
  // A connection of the test's own to the server's database.
  sqlite3* Database() {
    if (!db_) {
      EXPECT_EQ(sqlite3_open((dir_.path() / "data" / "kivora.db").c_str(), &db_), SQLITE_OK);
      sqlite3_busy_timeout(db_, 5000);
    }
    return db_;
  }
  std::int64_t Number(const std::string& sql) {
    TSqliteStatement s(Database(), sql.c_str());
    return s.Step() ? s.Int(0) : -1;
  }
  void Expire(std::uint32_t room) {
    TSqliteStatement s(Database(),
                       "UPDATE lobby_rooms SET rent_start = rent_start - open_days - 1 WHERE id = ?1");
    s.Bind(1, static_cast<std::int64_t>(room)).Step();
  }
  sqlite3* db_ = nullptr;
};

TEST_F(LobbyTest, ACreatedRoomIsPaidForOnceAndFoundEveryWay) {
  auto u = Join(10001);
  auto created = u->Create(u->NewRoom("Kivora Music 小屋", 10));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->result, 0);
  EXPECT_EQ(created->user, 10001u);
  EXPECT_EQ(created->modified, 0);
  const std::uint32_t room = created->room;
  EXPECT_GT(room, kBigRoom);
  EXPECT_NEAR(created->rent_start, lobby::DayCount(std::time(nullptr)), 0.01);

  // Money: exactly the price, in the store, in the ledger (to the service) and told to the home session.
  EXPECT_EQ(Balance(10001), 1000 - kTenDays);
  auto told = u->client.WaitFor(proto::kBalanceChanged, u->s.home);
  ASSERT_TRUE(told);
  EXPECT_EQ(RecordReader(*told).u32(proto::balance::kMoney), 1000u - kTenDays);
  std::vector<TLedgerRow> ledger = server_->Store().LedgerOf(10001, 10);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].from, 10001u);
  EXPECT_EQ(ledger[0].to, 0u);
  EXPECT_EQ(ledger[0].amount, kTenDays);
  EXPECT_EQ(
      Number("SELECT COUNT(*) FROM lobby_payments WHERE payer_code = 10001 AND amount = 800 AND days = 10 "
             "AND room = " +
             std::to_string(created->room)),
      1);

  // Group 1 of its owner, open.
  auto list = u->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rooms.size(), 1u);
  EXPECT_EQ(list->rooms[0].room, room);
  EXPECT_EQ(list->rooms[0].name, "Kivora Music 小屋");
  EXPECT_EQ(list->rooms[0].group, lw::kGroupCreated);
  EXPECT_EQ(list->rooms[0].open_flag, lw::kRoomOpen);
  auto details = u->List(2, room);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->details.room_kind, lobby::kCreatedRoomKind);
  EXPECT_EQ(details->details.open_days, 10);
  EXPECT_EQ(details->details.owner, 10001u);
  EXPECT_EQ(details->details.subcategory, 41);

  // Found by number, by owner, by a part of its name in any case, and on its category's page.
  auto other = Join(10002);
  const struct {
    const char* what;
    lw::TSearch search;
  } searches[] = {
      {"number", {0, lw::kSearchNumber, room, "", 0, 0, 0}},
      {"owner", {0, lw::kSearchOwner, 0, "", 10001, 0, 0}},
      {"name", {0, lw::kSearchName, 0, "music", 0, 0, 0}},
      {"category page", {0, lw::kSearchCategory, 0, "", 0, 1, 41}},
      {"hot page", {0, lw::kSearchCategory, 0, "", 0, 1, 11}},
  };
  for (const auto& c : searches) {
    auto found = other->Search(c.search);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->user, 10002u) << c.what;
    EXPECT_EQ(found->kind, c.search.kind) << c.what;
    auto it = std::find_if(found->rooms.begin(), found->rooms.end(),
                           [&](const lw::TRoomEntry& e) { return e.room == room; });
    ASSERT_NE(it, found->rooms.end()) << c.what;
    EXPECT_EQ(it->owner, 10001u);
    EXPECT_EQ(it->max_members, 10);
    EXPECT_EQ(it->has_password, 0);
    EXPECT_EQ(it->description, "一个测试聊天室");
  }
  // A part of a name matches no other room, and the wildcard of the store is only a character.
  auto none = other->Search({0, lw::kSearchName, 0, "%", 0, 0, 0});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->matches, 0);
  EXPECT_TRUE(none->rooms.empty());
}

// Every refusal of a new room, each with the result the client has a text for; none takes money.
TEST_F(LobbyTest, RefusedRoomsCostNothing) {
  auto u = Join(10001);
  auto poor = Join(PlainUser(20001, 999));  // type 0: 100 a day, 1000 for the minimum
  const auto base = u->NewRoom("新房间", 10);
  const struct {
    const char* what;
    TLobbyUser* user;
    std::function<void(lw::TCreate&)> change;
    std::uint8_t result;
  } cases[] = {
      {"fewer days than the minimum", u.get(), [](lw::TCreate& m) { m.open_days = 9; }, 5},
      {"no days", u.get(), [](lw::TCreate& m) { m.open_days = 0; }, 5},
      {"an empty name", u.get(), [](lw::TCreate& m) { m.name = "  "; }, 4},
      {"a name with a line break", u.get(), [](lw::TCreate& m) { m.name = "a\nb"; }, 4},
      {"a web-page subcategory", u.get(), [](lw::TCreate& m) { m.subcategory = 51; }, 4},
      {"the hot category", u.get(),
       [](lw::TCreate& m) {
         m.category = 1;
         m.subcategory = 11;
       },
       4},
      {"a subcategory of another category", u.get(), [](lw::TCreate& m) { m.category = 1; }, 4},
      {"no members", u.get(), [](lw::TCreate& m) { m.max_members = 0; }, 4},
      {"no speakers", u.get(), [](lw::TCreate& m) { m.max_speakers = 0; }, 4},
      {"an open flag of neither kind", u.get(), [](lw::TCreate& m) { m.open_flag = 3; }, 4},
      {"a mode of neither kind", u.get(), [](lw::TCreate& m) { m.modify = 2; }, 4},
      {"one short of the price", poor.get(), [&](lw::TCreate& m) { m.user = poor->code; }, 3},
  };
  const std::int64_t ledger = server_->Store().LedgerRows();
  for (const auto& c : cases) {
    lw::TCreate m = base;
    c.change(m);
    auto result = c.user->Create(m);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->result, c.result) << c.what;
  }
  EXPECT_EQ(Balance(10001), 1000);
  EXPECT_EQ(Balance(20001), 999);
  EXPECT_EQ(server_->Store().LedgerRows(), ledger);
  auto list = u->List();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->rooms.empty());

  // Exactly the price is enough; the cap of rooms a user holds then refuses, free of charge.
  ASSERT_EQ(Admin({"set-balance", "20001", "1000"}), "balance 20001 1000\n");
  lw::TCreate paid = poor->NewRoom("刚好够", 10);
  EXPECT_EQ(poor->Create(paid)->result, 0);
  EXPECT_EQ(Balance(20001), 0);
  ASSERT_EQ(Admin({"set-balance", "20001", "100000"}), "balance 20001 100000\n");
  for (int i = 1; i < 5; ++i) ASSERT_EQ(poor->Create(paid)->result, 0) << i;
  EXPECT_EQ(poor->Create(paid)->result, 2);
  EXPECT_EQ(Balance(20001), 100000 - 4 * 1000);
}

TEST_F(LobbyTest, ModifyChargesAddedDaysOnlyAndNeverLowersWhatWasPaid) {
  auto u = Join(10001);
  auto created = u->Create(u->NewRoom("原名", 10));
  ASSERT_TRUE(created && created->result == 0);
  const std::uint32_t room = created->room;
  auto details = [&] { return u->List(2, room)->details; };

  // Name, password and days: 5 added days are charged (80 a day), the rental start stays.
  ASSERT_EQ(Admin({"set-balance", "10001", "1000"}), "balance 10001 1000\n");
  lw::TCreate m = u->Modification(details(), 15);
  m.name = "新名字";
  m.password = "secret";
  m.open_flag = lw::kRoomClosed;
  auto modified = u->Create(m);
  ASSERT_TRUE(modified);
  EXPECT_EQ(modified->result, 0);
  EXPECT_EQ(modified->modified, 1);
  EXPECT_EQ(modified->room, room);
  EXPECT_DOUBLE_EQ(modified->rent_start, created->rent_start);
  EXPECT_EQ(Balance(10001), 1000 - 400);
  bool told = false;  // after the balances of the creation and of the admin command
  while (auto balance = u->client.WaitFor(proto::kBalanceChanged, u->s.home))
    if ((told = RecordReader(*balance).u32(proto::balance::kMoney) == 600u)) break;
  EXPECT_TRUE(told);
  EXPECT_EQ(details().name, "新名字");
  EXPECT_EQ(details().open_days, 15);
  EXPECT_EQ(details().open_flag, lw::kRoomClosed);
  auto found = u->Search({0, lw::kSearchNumber, room, "", 0, 0, 0});
  ASSERT_TRUE(found && found->rooms.size() == 1);
  EXPECT_EQ(found->rooms[0].has_password, 1);
  // The window never receives the password, so a modify that leaves it empty keeps it.
  lw::TCreate unchanged = u->Modification(details(), 15);
  ASSERT_TRUE(unchanged.password.empty());
  unchanged.description = "只改说明";
  ASSERT_EQ(u->Create(unchanged)->result, 0);
  EXPECT_EQ(details().description, "只改说明");
  EXPECT_EQ(u->Search({0, lw::kSearchNumber, room, "", 0, 0, 0})->rooms[0].has_password, 1);

  const struct {
    const char* what;
    std::function<void(lw::TCreate&)> change;
    std::uint8_t result;
  } refused[] = {
      {"fewer days", [](lw::TCreate& m) { m.open_days = 14; }, 5},
      {"more days than the money pays", [](lw::TCreate& m) { m.open_days = 15 + 3; }, 3},
      {"another category", [](lw::TCreate& m) { m.category = 1; }, 4},
      {"a subcategory outside its category", [](lw::TCreate& m) { m.subcategory = 51; }, 4},
      {"a room that does not exist", [](lw::TCreate& m) { m.room = 999999; }, 6},
  };
  ASSERT_EQ(Admin({"set-balance", "10001", "200"}), "balance 10001 200\n");
  for (const auto& c : refused) {
    lw::TCreate r = u->Modification(details(), 15);
    c.change(r);
    auto result = u->Create(r);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->result, c.result) << c.what;
  }
  EXPECT_EQ(Balance(10001), 200);
  EXPECT_EQ(details().open_days, 15);

  // Someone else's room: not theirs to change, even with their own right credentials.
  auto other = Join(10002);
  lw::TCreate theirs = other->Modification(details(), 20);
  theirs.name = "抢来的";
  EXPECT_EQ(other->Create(theirs)->result, 4);
  // A demo room of a larger kind: its days are not the owner's to change here.
  auto demo = Join(10003);
  lw::TRoomDetails big = demo->List(2, kBigRoom)->details;
  EXPECT_EQ(demo->Create(demo->Modification(big, big.open_days + 10))->result, 4);
  EXPECT_EQ(demo->Create(demo->Modification(big, big.open_days))->result, 0);
  EXPECT_EQ(details().name, "新名字");
  EXPECT_EQ(Balance(10002), 1000);
  EXPECT_EQ(Balance(10003), 1000);

  // Expired: modify says so (6), entering says the room is gone (1), and no list shows it.
  Expire(room);
  EXPECT_EQ(u->Create(u->Modification(details(), 30))->result, 6);
  EXPECT_EQ(u->Enter(room)->result, 1);
  EXPECT_TRUE(u->List()->rooms.empty());
  EXPECT_EQ(u->Search({0, lw::kSearchNumber, room, "", 0, 0, 0})->matches, 0);
  EXPECT_EQ(Balance(10001), 200);
}

TEST_F(LobbyTest, EnterAnswersWithTheRoomNodeOrWhyNot) {
  auto owner = Join(10003);
  auto member = Join(10002);
  auto plain = Join(PlainUser(20002, 0));
  ASSERT_EQ(member->Collect(lw::kAddManager, kSmallRoom, 10001)->result, 5);  // not the owner's
  ASSERT_EQ(owner->Collect(lw::kAddManager, kSmallRoom, 10001)->result, 0);
  auto manager = Join(10001);
  ILobbyStore& store = server_->LobbyStore();

  auto admitted = member->Enter(kSmallRoom);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->type, lw::enter_reply::kFromLobby);
  EXPECT_EQ(admitted->result, 0);
  EXPECT_EQ(admitted->room, kSmallRoom);
  // The node's own room and data ports, as its roles bound them.
  EXPECT_EQ(admitted->server, (WireAddress{"127.0.0.1", server_->RoomPort()}));
  EXPECT_EQ(admitted->second_server, (WireAddress{"127.0.0.1", server_->DataPort()}));
  EXPECT_EQ(admitted->flag, 0);
  EXPECT_EQ(member->Enter(kPasswordRoom)->flag, 1);  // the room plug-in asks for the password

  const struct {
    const char* what;
    std::function<void()> arrange;
    TLobbyUser* user;
    std::uint32_t room;
    std::uint8_t result;
  } cases[] = {
      {"no such room", [] {}, member.get(), 999999, 1},
      {"full, for a user type without the permission", [&] { store.SetPeople(kSmallRoom, 10); }, plain.get(),
       kSmallRoom, 2},
      {"full, for a member with the permission", [] {}, member.get(), kSmallRoom, 0},
      {"full, for an administrator", [] {}, manager.get(), kSmallRoom, 0},
      {"closed",
       [&] {
         store.SetPeople(kSmallRoom, 0);
         store.SetOpenFlag(kSmallRoom, lw::kRoomClosed);
       },
       member.get(), kSmallRoom, 5},
      {"closed, for the owner", [] {}, owner.get(), kSmallRoom, 0},
      {"closed, for an administrator", [] {}, manager.get(), kSmallRoom, 0},
      {"open again", [&] { store.SetOpenFlag(kSmallRoom, lw::kRoomOpen); }, member.get(), kSmallRoom, 0},
      {"frozen", [&] { store.SetFrozen(kSmallRoom, true); }, member.get(), kSmallRoom, 7},
      {"frozen, even for the owner", [] {}, owner.get(), kSmallRoom, 7},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto reply = c.user->Enter(c.room);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->result, c.result) << c.what;
    EXPECT_EQ(reply->server.port, c.result == 0 ? server_->RoomPort() : 0) << c.what;
  }
  store.SetFrozen(kSmallRoom, false);
  ASSERT_EQ(manager->Collect(lw::kAddBlack, kSmallRoom, 10002)->result, 0);
  EXPECT_EQ(member->Enter(kSmallRoom)->result, 6);
}

// Favourites, administrators and the black list: who may do what, with the result the client has a
// text for.
TEST_F(LobbyTest, ListChangesFollowWhoRunsTheRoom) {
  auto owner = Join(10003);
  auto manager = Join(10001);
  auto member = Join(10002);
  const std::uint32_t stranger = PlainUser(20003, 0);
  const struct {
    const char* what;
    TLobbyUser* user;
    std::uint8_t kind;
    std::uint32_t room, target;
    std::uint8_t result;
  } steps[] = {
      {"collect a room", member.get(), lw::kCollect, kSmallRoom, 10002, 0},
      {"collect it again", member.get(), lw::kCollect, kSmallRoom, 10002, 1},
      {"collect one's own room", owner.get(), lw::kCollect, kSmallRoom, 10003, 1},
      {"collect a room that does not exist", member.get(), lw::kCollect, 999999, 10002, 2},
      {"an administrator, by someone else", member.get(), lw::kAddManager, kSmallRoom, 10001, 5},
      {"the owner as administrator", owner.get(), lw::kAddManager, kSmallRoom, 10003, 4},
      {"a code that is nobody's", owner.get(), lw::kAddManager, kSmallRoom, 99999, 6},
      {"an administrator", owner.get(), lw::kAddManager, kSmallRoom, 10001, 0},
      {"the same administrator", owner.get(), lw::kAddManager, kSmallRoom, 10001, 1},
      {"an administrator of a room that does not exist", owner.get(), lw::kAddManager, 999999, 10001, 2},
      {"black-list, by a member", member.get(), lw::kAddBlack, kSmallRoom, stranger, 5},
      {"black-list the owner", manager.get(), lw::kAddBlack, kSmallRoom, 10003, 4},
      {"black-list an administrator", owner.get(), lw::kAddBlack, kSmallRoom, 10001, 4},
      {"black-list, by an administrator", manager.get(), lw::kAddBlack, kSmallRoom, stranger, 0},
      {"the same again", owner.get(), lw::kAddBlack, kSmallRoom, stranger, 1},
      {"unlist, by an administrator the room does not let", manager.get(), lw::kRemoveBlack, kSmallRoom,
       stranger, 5},
      {"unlist, by a member", member.get(), lw::kRemoveBlack, kSmallRoom, stranger, 5},
      {"remove an administrator, by someone else", manager.get(), lw::kRemoveManager, kSmallRoom, 10001, 3},
      {"unlist, by the owner", owner.get(), lw::kRemoveBlack, kSmallRoom, stranger, 0},
      {"remove an administrator", owner.get(), lw::kRemoveManager, kSmallRoom, 10001, 0},
      {"black-list, by a former administrator", manager.get(), lw::kAddBlack, kSmallRoom, stranger, 5},
      {"uncollect", member.get(), lw::kUncollect, kSmallRoom, 10002, 0},
  };
  for (const auto& s : steps) {
    auto reply = s.user->Collect(s.kind, s.room, s.target);
    ASSERT_TRUE(reply) << s.what;
    EXPECT_EQ(reply->result, s.result) << s.what;
    EXPECT_EQ(reply->kind, s.kind) << s.what;
    EXPECT_EQ(reply->room, s.room) << s.what;
    EXPECT_EQ(reply->target, s.target) << s.what;
  }
  EXPECT_TRUE(member->List()->rooms.empty());

  // Caps: ten administrators; a full list answers 3.
  for (std::uint32_t i = 0; i < lobby::kMaxManagers; ++i)
    ASSERT_EQ(owner->Collect(lw::kAddManager, kBigRoom, PlainUser(30000 + i, 0))->result, 0) << i;
  EXPECT_EQ(owner->Collect(lw::kAddManager, kBigRoom, 10001)->result, 3);

  // A favourite is listed in group 2 after the own rooms, as it was kept.
  ASSERT_EQ(member->Collect(lw::kCollect, kBigRoom, 10002)->result, 0);
  ASSERT_EQ(member->Collect(lw::kCollect, kSmallRoom, 10002)->result, 0);
  auto list = member->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rooms.size(), 2u);
  EXPECT_EQ(list->rooms[0].room, kBigRoom);
  EXPECT_EQ(list->rooms[1].room, kSmallRoom);
  EXPECT_EQ(list->rooms[1].group, lw::kGroupFavourite);
}

TEST_F(LobbyTest, SettingsAreTheOwnersAndTheDeputysAndEveryFieldIsChecked) {
  auto owner = Join(10003);
  auto deputy = Join(10001);
  auto manager = Join(10002);
  ASSERT_EQ(owner->Collect(lw::kAddManager, kSmallRoom, 10002)->result, 0);
  ASSERT_EQ(owner->Collect(lw::kAddBlack, kSmallRoom, 20004 /* nobody */)->result, 0);

  lw::TRoomSetup m = owner->Setup(kSmallRoom);
  m.opaque = 0xA1B2C3D4;
  m.background = "http://127.0.0.1:8080/upload/back.jpg";
  m.background_mode = 2;
  m.welcome = "欢迎<img src=\"http://127.0.0.1/x.gif\">\r\n大家好";
  m.public_chat = 0;
  m.deputy = 10001;
  m.managers_unblock = 1;
  m.icon = "https://127.0.0.1/icon.png";
  auto saved = owner->Ask(lw::BuildRoomSetup(m), lw::kRoomSetup, &lw::ReadRoomSetup);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->type, 0);
  EXPECT_EQ(saved->deputy, 10001u);

  // The administration window of whoever runs the room: both lists, then the settings.
  ASSERT_TRUE(deputy->client.Send(deputy->lobby, lw::BuildManagersRequest({kSmallRoom, 10001})));
  auto managers = deputy->client.WaitFor(lw::kManagersReply, deputy->lobby);
  auto black = deputy->client.WaitFor(lw::kManagersReply, deputy->lobby);
  auto settings = deputy->client.WaitFor(lw::kRoomSetup, deputy->lobby);
  ASSERT_TRUE(managers && black && settings);
  EXPECT_EQ(lw::ReadManagersReply(*managers)->kind, lw::kListManagers);
  EXPECT_EQ(lw::ReadManagersReply(*managers)->users, std::vector<std::uint32_t>{10002});
  EXPECT_EQ(lw::ReadManagersReply(*black)->kind, lw::kListBlack);
  EXPECT_EQ(lw::ReadManagersReply(*black)->users, std::vector<std::uint32_t>{20004});
  auto read = lw::ReadRoomSetup(*settings);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->type, 0);
  EXPECT_EQ(read->room, kSmallRoom);
  EXPECT_EQ(read->opaque, 0xA1B2C3D4u);
  EXPECT_EQ(read->background, m.background);
  EXPECT_EQ(read->background_mode, 2);
  EXPECT_EQ(read->welcome, m.welcome);
  EXPECT_EQ(read->public_chat, 0);
  EXPECT_EQ(read->managers_unblock, 1);
  EXPECT_EQ(read->icon, m.icon);
  // Administrators may now unlist, as the room's setting lets them.
  EXPECT_EQ(manager->Collect(lw::kRemoveBlack, kSmallRoom, 20004)->result, 0);

  const struct {
    const char* what;
    TLobbyUser* user;
    std::function<void(lw::TRoomSetup&)> change;
    std::uint8_t result;
  } cases[] = {
      {"an administrator writes", manager.get(), [](lw::TRoomSetup&) {}, 1},
      {"the deputy writes", deputy.get(), [](lw::TRoomSetup& s) { s.welcome = "副室主的欢迎词"; }, 0},
      {"the deputy names another deputy", deputy.get(), [](lw::TRoomSetup& s) { s.deputy = 10002; }, 1},
      {"a background mode past 3", owner.get(), [](lw::TRoomSetup& s) { s.background_mode = 4; }, 2},
      {"public chat neither on nor off", owner.get(), [](lw::TRoomSetup& s) { s.public_chat = 2; }, 2},
      {"the unlisting flag neither", owner.get(), [](lw::TRoomSetup& s) { s.managers_unblock = 7; }, 2},
      {"a background that is no web address", owner.get(),
       [](lw::TRoomSetup& s) { s.background = "file:///etc/passwd"; }, 2},
      {"an icon with a quote", owner.get(), [](lw::TRoomSetup& s) { s.icon = "http://a/\"onload"; }, 2},
      {"a welcome with a control character", owner.get(), [](lw::TRoomSetup& s) { s.welcome = "a\x01"; }, 2},
      {"the owner as deputy", owner.get(), [](lw::TRoomSetup& s) { s.deputy = 10003; }, 2},
      {"a deputy who is nobody", owner.get(), [](lw::TRoomSetup& s) { s.deputy = 99999; }, 2},
      {"a room that does not exist", owner.get(), [](lw::TRoomSetup& s) { s.room = 999999; }, 1},
      {"a type byte in the request", owner.get(), [](lw::TRoomSetup& s) { s.type = 1; }, 2},
  };
  for (const auto& c : cases) {
    lw::TRoomSetup s = c.user->Setup(kSmallRoom);
    s.background = m.background;
    s.background_mode = m.background_mode;
    s.deputy = 10001;
    s.icon = m.icon;
    c.change(s);
    auto reply = c.user->Ask(lw::BuildRoomSetup(s), lw::kRoomSetup, &lw::ReadRoomSetup);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->type, c.result) << c.what;
  }
  const TRoomSettings stored = server_->LobbyStore().Settings(kSmallRoom);
  EXPECT_EQ(stored.welcome, "副室主的欢迎词");
  EXPECT_EQ(stored.deputy, 10001u);
  EXPECT_EQ(stored.background_mode, 2);
}

// A request for another user's code, or from a connection without a home session behind it, does
// nothing: the good request after it is answered, and nothing before it was.
TEST_F(LobbyTest, ARequestForAnotherUsersCodeDoesNothing) {
  auto u = Join(10001);
  auto victim = Join(10002);
  const std::uint32_t room = u->Create(u->NewRoom("我的房间", 10))->room;
  ASSERT_NE(room, 0u);
  const std::int64_t ledger = server_->Store().LedgerRows();

  // The body names 10002, with 10002's right credentials (every demo user has the same password).
  const TLobbyRequests as_victim{10002};
  const struct {
    const char* what;
    Bytes request;
    std::uint32_t reply;
  } requests[] = {
      {"create", lw::BuildCreate(as_victim.NewRoom("冒名", 10)), lw::kCreateResult},
      {"collect", lw::BuildCollection(as_victim.Change(lw::kCollect, kBigRoom, 10002)),
       lw::kCollectionResult},
      {"add an administrator", lw::BuildCollection(as_victim.Change(lw::kAddManager, room, 10002)),
       lw::kCollectionResult},
      {"settings", lw::BuildRoomSetup(as_victim.Setup(room)), lw::kRoomSetup},
      {"search", lw::BuildSearch({10002, lw::kSearchNumber, room, "", 0, 0, 0}), lw::kSearchResult},
      {"list", lw::BuildRoomListRequest({10002, 0, 0}), lw::kRoomListReply},
      {"enter", lw::BuildEnter(as_victim.Entry(room)), lw::kEnterReply},
      {"lists of a room", lw::BuildManagersRequest({room, 10002}), lw::kManagersReply},
  };
  for (const auto& r : requests) ASSERT_TRUE(u->client.Send(u->lobby, r.request)) << r.what;
  // The barrier: the lobby serves one connection's requests in order.
  ASSERT_TRUE(u->Search({0, lw::kSearchNumber, room, "", 0, 0, 0}));
  for (const auto& r : requests) EXPECT_TRUE(u->client.NothingOf(r.reply, u->lobby, 1)) << r.what;
  EXPECT_EQ(server_->Store().LedgerRows(), ledger);
  EXPECT_EQ(Balance(10002), 1000);
  EXPECT_TRUE(victim->List()->rooms.empty());
  EXPECT_TRUE(server_->LobbyStore().List(room, TRoomList::kManagers).empty());
  EXPECT_EQ(server_->LobbyStore().Settings(room).deputy, 0u);

  // Right requests, 10001's own, from a socket with no home session behind it: the lobby has taken
  // them all (its counter says so) and answered none.
  TProtocolClient stranger;
  const std::uint16_t there = stranger.Connect(u->s.lobby);
  ASSERT_NE(there, 0);
  const Bytes own[] = {lw::BuildCategoriesRequest(),
                       lw::BuildSearch({10001, lw::kSearchNumber, room, "", 0, 0, 0}),
                       lw::BuildRoomListRequest({10001, 0, 0}), lw::BuildEnter(u->Entry(room)),
                       lw::BuildCreate(u->NewRoom("陌生人", 10))};
  const std::uint64_t handled = server_->LobbyEndpoint().Router().Counters().handled;
  for (const Bytes& request : own) ASSERT_TRUE(stranger.Send(there, request));
  for (int i = 0; i < 1000 && server_->LobbyEndpoint().Router().Counters().handled < handled + std::size(own);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->LobbyEndpoint().Router().Counters().handled, handled + std::size(own));
  // Barrier: the transport answers a probe in turn with the messages before it, on the same channel as
  // any reply to them, so whatever they were answered with has arrived before the probe's reply.
  Bytes probe(4);
  StoreU32(probe.data(), kCodeProbe);
  ASSERT_TRUE(stranger.Ask(there, probe, kCodeProbeReply));
  for (std::uint32_t code :
       {lw::kCategories, lw::kSearchResult, lw::kRoomListReply, lw::kEnterReply, lw::kCreateResult})
    EXPECT_TRUE(stranger.NothingOf(code, there, 1)) << std::hex << code;
  EXPECT_EQ(u->List()->rooms.size(), 1u);
}

// The credential pair: a wrong password does nothing, and the right one is hashed once per connection.
TEST_F(LobbyTest, TheCredentialPairMustBeTheUsers) {
  auto u = Join(10001);
  lw::TCreate wrong = u->NewRoom("错误密码", 10);
  wrong.password_digest = kiv::testing::PasswordDigest("not the password");
  ASSERT_TRUE(u->client.Send(u->lobby, lw::BuildCreate(wrong)));
  lw::TCollection collect = u->Change(lw::kCollect, kBigRoom, 10001);
  collect.password_digest.clear();
  ASSERT_TRUE(u->client.Send(u->lobby, lw::BuildCollection(collect)));
  auto right = u->Create(u->NewRoom("正确密码", 10));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->result, 0);
  EXPECT_TRUE(u->client.NothingOf(lw::kCollectionResult, u->lobby, 1));
  auto list = u->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rooms.size(), 1u);
  EXPECT_EQ(list->rooms[0].name, "正确密码");
}

TEST_F(LobbyTest, CategoriesCountThePeopleInTheirRooms) {
  auto u = Join(10001);
  server_->LobbyStore().SetPeople(kSmallRoom, 3);  // in 41
  server_->LobbyStore().SetPeople(1004, 5);        // in 42
  auto reply = u->Categories();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->people, 8u);
  std::map<std::uint16_t, lw::TCategory> by_id;
  for (const lw::TCategory& c : reply->categories) by_id[c.id] = c;
  ASSERT_EQ(by_id.size(), 9u);
  EXPECT_EQ(by_id[4].parent, 0);
  EXPECT_EQ(by_id[4].people, 8u);
  EXPECT_EQ(by_id[41].parent, 4);
  EXPECT_EQ(by_id[41].people, 3u);
  EXPECT_EQ(by_id[42].people, 5u);
  EXPECT_EQ(by_id[1].kind, 1);
  EXPECT_EQ(by_id[11].people, 8u);  // hot: everyone
  EXPECT_EQ(by_id[51].kind, 3);
  EXPECT_EQ(by_id[51].parameter, "http://127.0.0.1:" + std::to_string(server_->WebPort()) + "/chatroom.php");

  // The hot page lists the fullest rooms first; a search answers with the same count.
  auto hot = u->Page(11, 1);
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->people, 8u);
  ASSERT_GE(hot->rooms.size(), 2u);
  EXPECT_EQ(hot->rooms[0].room, 1004u);
  EXPECT_EQ(hot->rooms[0].members, 5);
  EXPECT_EQ(hot->rooms[1].room, kSmallRoom);
  // A web-page category lists no rooms.
  auto web = u->Page(51, 1);
  ASSERT_TRUE(web);
  EXPECT_TRUE(web->rooms.empty());
  EXPECT_EQ(web->category, 51u);
}

TEST_F(LobbyTest, CategoryPagesHoldFifteenRoomsAndAPagePastTheLastShowsTheLast) {
  ASSERT_EQ(Admin({"category", "add", "45", "4", "0", "分页"}), "category 45 added\n");
  // 17 rooms of four owners (type 0 users pay 1000 for ten days; five rooms each at most).
  for (std::uint32_t owner = 20010; owner < 20014; ++owner) {
    auto o = Join(PlainUser(owner, 100000));
    for (int i = 0; i < (owner == 20013 ? 2 : 5); ++i)
      ASSERT_EQ(o->Create(o->NewRoom("房" + std::to_string(i), 10, 45))->result, 0) << owner << " " << i;
  }
  auto u = Join(10001);
  const struct {
    std::uint32_t asked, page;
    std::size_t shown;
  } pages[] = {{0, 1, 15}, {1, 1, 15}, {2, 2, 2}, {3, 2, 2}, {200, 2, 2}};
  std::set<std::uint32_t> seen;
  for (const auto& p : pages) {
    auto result = u->Page(45, p.asked);
    ASSERT_TRUE(result) << p.asked;
    EXPECT_EQ(result->category, 45u);
    EXPECT_EQ(result->matches, 17);
    EXPECT_EQ(result->pages, 2);
    EXPECT_EQ(result->page, p.page) << p.asked;
    ASSERT_EQ(result->rooms.size(), p.shown) << p.asked;
    for (const lw::TRoomEntry& e : result->rooms) seen.insert(e.room);
  }
  EXPECT_EQ(seen.size(), 17u);
  // The reply of a full page fits what the page size promises.
  EXPECT_LT(lw::BuildSearchResult(*u->Page(45, 1)).size(), 4096u);
}

TEST_F(LobbyTest, AdminCommandsManageCategoriesAndRooms) {
  const struct {
    std::vector<std::string> args;
    std::string answer;  // the whole answer, or its start for an error
  } steps[] = {
      {{"category", "add", "46", "4", "0", "新分类"}, "category 46 added\n"},
      {{"category", "add", "46", "0", "0", "again"}, "error: a category with that id exists"},
      {{"category", "add", "47", "46", "0", "孙子"}, "error: the parent must be 0 or a top-level category"},
      {{"category", "add", "48", "0", "3", "网页", "http://127.0.0.1/x.php"}, "category 48 added\n"},
      {{"category", "add", "49", "0", "4", "坏的"}, "error: unknown command or bad arguments"},
      {{"category", "add", "49", "0", "0", "一二三四五六七八九十一"}, "error: NAME is 1 to 20 GBK bytes"},
      {{"category", "add", "0", "0", "0", "零"}, "error: unknown command or bad arguments"},
      {{"category", "rename", "46", "改名了"}, "category 46 renamed\n"},
      {{"category", "rename", "999", "无"}, "error: no such category"},
      {{"category", "move", "46", "0"}, "category 46 moved\n"},
      {{"category", "move", "4", "1"}, "error: the parent must be 0 or a top-level category"},
      {{"category", "move", "46", "41"}, "error: the parent must be 0 or a top-level category"},
      {{"category", "remove", "41"}, "error: the category still has subcategories or rooms"},
      {{"category", "remove", "4"}, "error: the category still has subcategories or rooms"},
      {{"category", "remove", "48"}, "category 48 removed\n"},
      {{"room", "freeze", "1001"}, "room 1001 frozen\n"},
      {{"room", "warn", "1002", "2"}, "room 1002 warning 2\n"},
      {{"room", "warn", "1002", "3"}, "error: unknown command or bad arguments"},
      {{"room", "close", "1003"}, "room 1003 closed\n"},
      {{"room", "close", "999999"}, "error: no such room"},
      {{"room", "message", "1004", "今晚八点有活动"},
       "message 1 kept for room 1004; the room server delivers it to the members once it hosts the room\n"},
      {{"room", "message", "999999", "无"}, "error: no such room"},
      {{"room", "message", "1004", ""}, "error: TEXT is 1 to 255 GBK bytes"},
      {{"room", "frobnicate", "1"}, "error: unknown command or bad arguments"},
  };
  for (const auto& step : steps) {
    const std::string answer = Admin(step.args);
    EXPECT_TRUE(answer.starts_with(step.answer)) << ::testing::PrintToString(step.args) << " said " << answer;
  }
  // A command it does not know is answered with the usage, the lobby's lines included.
  EXPECT_NE(Admin({"room", "frobnicate"}).find("room message ID TEXT"), std::string::npos);

  // What the clients see of it.
  auto u = Join(PlainUser(20005, 0));
  auto categories = u->Categories();
  ASSERT_TRUE(categories);
  auto renamed = std::find_if(categories->categories.begin(), categories->categories.end(),
                              [](const lw::TCategory& c) { return c.id == 46; });
  ASSERT_NE(renamed, categories->categories.end());
  EXPECT_EQ(renamed->name, "改名了");
  EXPECT_EQ(renamed->parent, 0);
  EXPECT_EQ(u->Enter(1001)->result, 7);
  EXPECT_EQ(u->Enter(1003)->result, 5);
  EXPECT_EQ(u->Search({0, lw::kSearchNumber, 1003, "", 0, 0, 0})->rooms.at(0).open_flag, lw::kRoomClosed);
  EXPECT_EQ(server_->LobbyStore().Room(1002)->warning, 2);
  ASSERT_EQ(server_->LobbyStore().Notices(1004).size(), 1u);
  EXPECT_EQ(server_->LobbyStore().Notices(1004)[0].text, "今晚八点有活动");
  EXPECT_EQ(Admin({"room", "freeze", "1001", "0"}), "room 1001 thawed\n");
  EXPECT_EQ(Admin({"room", "open", "1003"}), "room 1003 opened\n");
  EXPECT_EQ(u->Enter(1001)->result, 0);
  EXPECT_EQ(u->Enter(1003)->result, 0);
  const std::string rooms = Admin({"room", "list"});
  EXPECT_NE(rooms.find("1002 owner 10003 kind 2 category 4/41 people 0/100 open warning 2 until "),
            std::string::npos)
      << rooms;
  EXPECT_NE(rooms.find("6 rooms\n"), std::string::npos) << rooms;
  EXPECT_NE(Admin({"category", "list"}).find("46 parent 0 kind 0 改名了\n"), std::string::npos);
}

// Messages that lie about their lengths: too short ones are dropped before any handler runs, string
// fields whose length byte claims more than the field holds are read as the field, and a message
// longer than its layout is read by its layout. The lobby answers the good request after them.
TEST_F(LobbyTest, MessagesOfHostileLengthsAreDroppedOrReadWithinTheirFields) {
  auto u = Join(10001);
  auto with = [](Bytes message, std::size_t at, std::uint8_t byte) {
    message.at(at) = byte;
    return message;
  };
  auto cut = [](Bytes message, std::size_t size) {
    message.resize(size);
    return message;
  };
  const lw::TCreate room = u->NewRoom("长度", 10);
  const Bytes search = lw::BuildSearch({10001, lw::kSearchName, 0, "长度", 0, 0, 0});
  const Bytes dropped[] = {
      cut(search, 4),
      cut(search, lw::search::kSize - 1),
      cut(lw::BuildCreate(room), lw::create::kSize - 1),
      cut(lw::BuildRoomListRequest({10001, 0, 0}), 12),
      cut(lw::BuildCollection(u->Change(lw::kCollect, 1001, 10001)), lw::collection::kSize - 1),
      cut(lw::BuildEnter(u->Entry(1001)), lw::enter::kSize - 1),
      cut(lw::BuildManagersRequest({1001, 10001}), 8),
      cut(lw::BuildRoomSetup(u->Setup(1001)), lw::room_setup::kSize - 1),
      cut(lw::BuildCategoriesRequest(), 11),
      Bytes{0x06, 0x00},  // shorter than a code
  };
  const TRouterCounters before = server_->LobbyEndpoint().Router().Counters();
  for (const Bytes& m : dropped) ASSERT_TRUE(u->client.Send(u->lobby, m));
  // The name's length byte says 255: the room is named by the 40 bytes of its field, here the
  // name and the zeros after it, which no name holds.
  auto refused =
      u->Ask(with(lw::BuildCreate(room), lw::create::kName, 255), lw::kCreateResult, &lw::ReadCreateResult);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, 4);
  lw::TCreate full = room;
  full.name = "长度长度长度长度长度长度长度长度长度长度";  // 40 GBK bytes
  Bytes long_name = with(lw::BuildCreate(full), lw::create::kName, 255);
  long_name.resize(lw::create::kSize + 500, 'x');  // and 500 bytes more than the layout
  auto created = u->Ask(long_name, lw::kCreateResult, &lw::ReadCreateResult);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->result, 0);
  auto listed = u->List();
  ASSERT_TRUE(listed && listed->rooms.size() == 1);
  EXPECT_EQ(listed->rooms[0].name, full.name);
  // A search whose text claims 255 bytes finds what the 40 bytes of its field say.
  auto found = u->Ask(with(search, lw::search::kName, 255), lw::kSearchResult, &lw::ReadSearchResult);
  ASSERT_TRUE(found);
  const TRouterCounters after = server_->LobbyEndpoint().Router().Counters();
  EXPECT_EQ(after.dropped_short - before.dropped_short, std::size(dropped));
  EXPECT_EQ(after.failed, before.failed);
}

TEST_F(LobbyTest, DeletingAnAccountReachesTheLobby) {
  DeletingAnAccountReachesTheLobby(
      *server_, Login(), [&] { return SqliteColumns(Database()); },
      [&](const std::string& sql) { return Number(sql); });
}

}  // namespace
}  // namespace kiv::server
