// The room node on two nodes sharing one PostgreSQL database: members signed in on one node enter
// a room the other node holds, hear of the lobby's changes through the node bus, and enter the room
// again on the node that is left when its node dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "pg_nodes_fixture.h"
#include "room_fixture.h"
#include "server_process.h"

namespace kiv::server {
namespace {

using kiv::testing::TServerProcess;

constexpr std::uint32_t kHall = 1002;  // 10003's demo room of kind 2
constexpr std::uint32_t kOwner = 10003, kManager = 10002, kMember = 10001;

class RoomPgTest : public PgNodesTest {};

TEST_F(RoomPgTest, MembersOfADeadNodeEnterTheRoomAgainOnTheOther) {
  // Node a a process that can be killed, its lease 2 s; node b in process, where everyone signs in.
  TServerProcess a;
  const std::filesystem::path ini = dir_.path() / "a.ini";
  ASSERT_TRUE(WriteFileAtomic(ini, std::string_view("[room]\nlease=2\n")));
  std::string error;
  ASSERT_TRUE(a.Start(
      kiv::testing::ServerBinary(),
      {"--data", (dir_.path() / "a").string(), "--store", url_, "--node", "a", "--config", ini.string(),
       "--seed-demo", "--login-port", "0", "--home-port", "0", "--web-port", "0", "--hash-cost", "min"},
      20000, &error))
      << error;
  auto b = Node("b");
  const WireAddress login{"127.0.0.1", b->LoginPort()};
  auto owner = JoinRoomLobby(login, kOwner);
  ASSERT_EQ(owner->Collect(lw::kAddManager, kHall, kManager)->result, 0);
  auto manager = JoinRoomLobby(login, kManager);
  auto member = JoinRoomLobby(login, kMember);

  // Both nodes are empty: the room goes to a (by name), whose room node knows the members by their
  // presence on b.
  EXPECT_EQ(owner->Inside(kHall).size(), 1u);
  EXPECT_EQ(owner->room_server, a.Room());
  EXPECT_EQ(manager->Inside(kHall).size(), 2u);
  std::vector<rw::TMemberEntry> on_a = member->Inside(kHall);
  ASSERT_EQ(on_a.size(), 3u);
  EXPECT_EQ(on_a[2].role, rw::kRoleMember);
  EXPECT_EQ(on_a[1].role, rw::kRoleManager);
  EXPECT_EQ(on_a[2].address, (WireAddress{"127.0.0.1", member->client.LocalPort()}));

  // What b's lobby changes of the room reaches its members on a.
  lw::TCreate modified = owner->Modification(owner->List(2, kHall)->details, 365);
  modified.description = "两个节点的大厅";
  ASSERT_EQ(owner->Create(modified)->result, 0);
  std::optional<Bytes> changed = member->client.WaitFor(rw::kRoomChanged, member->room);
  ASSERT_TRUE(changed);
  EXPECT_EQ(rw::ReadRoomChanged(*changed)->description, "两个节点的大厅");

  // Node a dies. Once its lease has run out (2 s), the lobby places the room on b.
  a.Signal(SIGKILL);
  ASSERT_NE(a.Wait(), -1);
  WireAddress now_at = a.Room();
  for (int i = 0; i < 400 && now_at == a.Room(); ++i) {
    std::optional<lw::TEnterReply> where = member->Enter(kHall);
    ASSERT_TRUE(where);
    ASSERT_EQ(where->result, 0);
    now_at = where->server;
    if (now_at == a.Room()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(now_at, (WireAddress{"127.0.0.1", b->RoomPort()}));

  // Everyone enters there, as the room plug-in does once it asked the lobby again.
  EXPECT_EQ(owner->Inside(kHall).size(), 1u);
  EXPECT_EQ(manager->Inside(kHall).size(), 2u);
  std::vector<rw::TMemberEntry> on_b = member->Inside(kHall);
  ASSERT_EQ(on_b.size(), 3u);
  for (std::uint32_t user : {kOwner, kManager, kMember}) EXPECT_TRUE(Has(on_b, user)) << user;
  EXPECT_TRUE(Eventually([&] { return b->LobbyStore().Room(kHall)->people == 3u; }));
  // The room's state is b's now: the administrator's ban reaches everyone from there.
  manager->SendState(rw::TStateKind::kTextBan, kMember, 1);
  for (TRoomUser* u : {owner.get(), manager.get(), member.get()}) {
    std::optional<rw::TMemberState> s = u->NextState();
    ASSERT_TRUE(s) << u->code;
    EXPECT_EQ(s->kind, 1);
    EXPECT_EQ(s->operator_code, kManager);
  }
}

// A member of a room on another node whose user signs in again elsewhere: the new client's entry
// ends the old stay, whose connection goes.
TEST_F(RoomPgTest, AnEntryFromANewClientEndsTheStayOfTheOldOne) {
  auto a = Node("a");
  auto b = Node("b");
  auto owner = JoinRoomLobby({"127.0.0.1", b->LoginPort()}, kOwner);
  auto member = JoinRoomLobby({"127.0.0.1", b->LoginPort()}, kMember);
  ASSERT_EQ(owner->Inside(kHall).size(), 1u);
  ASSERT_EQ(owner->room_server.port, a->RoomPort());
  ASSERT_EQ(member->Inside(kHall).size(), 2u);
  ASSERT_TRUE(owner->NextArrivalOrDeparture());

  auto again = JoinRoomLobby({"127.0.0.1", b->LoginPort()}, kMember);
  ASSERT_EQ(again->Inside(kHall).size(), 2u);
  EXPECT_TRUE(member->client.WaitDisconnected(member->room));
  auto left = owner->NextArrivalOrDeparture();
  auto back = owner->NextArrivalOrDeparture();
  ASSERT_TRUE(left && back);
  EXPECT_FALSE(left->entered);
  EXPECT_TRUE(back->entered);
  EXPECT_EQ(back->member.address, (WireAddress{"127.0.0.1", again->client.LocalPort()}));
}

}  // namespace
}  // namespace kiv::server
