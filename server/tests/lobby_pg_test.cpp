// The lobby on two nodes sharing one PostgreSQL database: rooms created on one node are found,
// collected and entered on the other, and a room lives on a node whose lease runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "lobby_fixture.h"
#include "pg_nodes_fixture.h"
#include "server_process.h"

namespace kiv::server {
namespace {

using kiv::testing::TServerProcess;

// A node's configuration: the lease of its registration as a room node. Each node binds room and
// data ports of its own, so the enter replies tell the nodes apart.
std::string NodeIni(int lease_seconds) { return "[room]\nlease=" + std::to_string(lease_seconds) + "\n"; }

class LobbyPgTest : public PgNodesTest {
 protected:
  static std::unique_ptr<TLobbyUser> Join(TServer& node, std::uint32_t code) {
    auto u = JoinLobby({"127.0.0.1", node.LoginPort()}, code);
    EXPECT_TRUE(u->ok()) << "user " << code;
    EXPECT_EQ(u->s.lobby.port, node.LobbyPort());
    return u;
  }
};

TEST_F(LobbyPgTest, RoomsOfOneNodeAreFoundCollectedAndEnteredOnTheOther) {
  auto a = Node("a");
  auto b = Node("b");
  const std::uint16_t a_room = a->RoomPort(), b_room = b->RoomPort();
  auto owner = Join(*a, 10001);
  auto guest = Join(*b, 10002);

  auto created = owner->Create(owner->NewRoom("两个节点", 10));
  ASSERT_TRUE(created);
  ASSERT_EQ(created->result, 0);
  const std::uint32_t room = created->room;
  EXPECT_EQ(a->Store().Find(10001)->money, 1000 - 800);
  EXPECT_EQ(b->Store().LedgerOf(10001, 5).size(), 1u);
  auto told = owner->client.WaitFor(proto::kBalanceChanged, owner->s.home);
  ASSERT_TRUE(told);
  EXPECT_EQ(RecordReader(*told).u32(proto::balance::kMoney), 200u);

  auto found = guest->Search({0, lw::kSearchNumber, room, "", 0, 0, 0});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->rooms.size(), 1u);
  EXPECT_EQ(found->rooms[0].owner, 10001u);
  auto by_name = guest->Search({0, lw::kSearchName, 0, "节点", 0, 0, 0});
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->matches, 1);
  auto page = guest->Page(41, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->matches, 3);  // two demo rooms and this one
  EXPECT_EQ(guest->Collect(lw::kCollect, room, 10002)->result, 0);
  EXPECT_EQ(guest->Collect(lw::kCollect, room, 10002)->result, 1);
  auto list = guest->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rooms.size(), 1u);
  EXPECT_EQ(list->rooms[0].group, lw::kGroupFavourite);
  EXPECT_EQ(owner->Collect(lw::kAddManager, room, 10002)->result, 0);
  EXPECT_EQ(guest->Collect(lw::kAddBlack, room, 10003)->result, 0);
  auto categories = guest->Categories();
  ASSERT_TRUE(categories);
  EXPECT_EQ(categories->categories.size(), 9u);

  // Placed on the least-loaded live node (both empty: the one with fewer rooms, then by name) and
  // kept there, whichever node's lobby is asked.
  auto first = owner->Enter(room);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->result, 0);
  EXPECT_EQ(first->server, (WireAddress{"127.0.0.1", a_room}));
  EXPECT_EQ(first->second_server, (WireAddress{"127.0.0.1", a->DataPort()}));
  EXPECT_EQ(guest->Enter(room)->server.port, a_room);
  // The next room goes to the node with fewer rooms.
  EXPECT_EQ(guest->Enter(1001)->server.port, b_room);
  // People on a node make it the loaded one.
  b->LobbyStore().SetPeople(1001, 5);
  EXPECT_EQ(guest->Enter(1002)->server.port, a_room);

  // A node that stops ends its lease: its rooms move to the live one.
  a.reset();
  auto moved = guest->Enter(room);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->result, 0);
  EXPECT_EQ(moved->server, (WireAddress{"127.0.0.1", b_room}));
}

// A node that stops answering keeps its rooms until its lease runs out; then the other node's
// lobby places them on a live node, and keeps them there.
TEST_F(LobbyPgTest, ANodeWhoseLeaseRanOutLosesItsRooms) {
  auto start = [&](TServerProcess& p, const std::string& name) {
    const std::filesystem::path ini = dir_.path() / (name + ".ini");
    ASSERT_TRUE(WriteFileAtomic(ini, std::string_view(NodeIni(2))));
    std::string error;
    ASSERT_TRUE(p.Start(
        kiv::testing::ServerBinary(),
        {"--data", (dir_.path() / name).string(), "--store", url_, "--node", name, "--config", ini.string(),
         "--seed-demo", "--login-port", "0", "--home-port", "0", "--web-port", "0", "--hash-cost", "min"},
        20000, &error))
        << error;
  };
  TServerProcess p1, p2;
  start(p1, "p1");
  start(p2, "p2");
  const std::uint16_t p1_room = p1.Room().port, p2_room = p2.Room().port;
  ASSERT_NE(p1_room, 0);
  ASSERT_NE(p2_room, 0);
  auto u = JoinLobby(p2.Login(), 10001);
  ASSERT_TRUE(u->ok());
  EXPECT_EQ(u->s.lobby, p2.Lobby());
  // Both nodes empty: placed on p1, by name.
  ASSERT_EQ(u->Enter(1001)->server.port, p1_room);

  ASSERT_TRUE(p1.Pause());
  struct Resume {
    TServerProcess& p;
    ~Resume() { p.Resume(); }
  } resume{p1};
  // Kept on p1 while its lease runs, then moved: the lease is 2 s, renewed every 2/3 s.
  std::uint16_t port = p1_room;
  for (int i = 0; i < 400 && port == p1_room; ++i) {
    auto reply = u->Enter(1001);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->result, 0);
    port = reply->server.port;
    if (port == p1_room) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(port, p2_room);
  p1.Resume();
  // p1 runs again, but the room stays where it was placed while p2's lease runs.
  EXPECT_EQ(u->Enter(1001)->server.port, p2_room);
}

TEST_F(LobbyPgTest, DeletingAnAccountReachesTheLobby) {
  auto node = Node("a");
  PGconn* db = PQconnectdb(url_.c_str());
  ASSERT_EQ(PQstatus(db), CONNECTION_OK);
  DeletingAnAccountReachesTheLobby(
      *node, {"127.0.0.1", node->LoginPort()}, [&] { return PgColumns(db); },
      [&](const std::string& sql) {
        TPgResult r = PgExec(db, sql.c_str());
        return r.ok() && r.rows() == 1 ? r.number(0, 0) : -1;
      });
  PQfinish(db);
}

}  // namespace
}  // namespace kiv::server
