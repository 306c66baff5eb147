// The room lobby in a real client against two server nodes sharing one PostgreSQL database: a room
// created on one node is found and entered from the other, and the hand-over names the node the lobby
// placed the room on.
#include "lobby_client_fixture.h"
#include "pg_nodes_fixture.h"

namespace kiv::lobby_e2e {
namespace {

// Each node binds room and data ports of its own, so the hand-over tells the nodes apart.
class RoomLobbyNodesTest : public TRoomLobbyClient<TwoPgNodesTest> {
 protected:
  void SetUp() override {
    TwoPgNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallRoomLobby(app_.path());
  }
};

TEST_F(RoomLobbyNodesTest, ARoomCreatedOnOneNodeIsFoundAndEnteredFromTheOther) {
  // 10001 creates a room through the window, signed in on node a.
  WriteConfig(node_a_.Login().port);
  SignIn(10001);
  const std::uint32_t balance = GlobalManager->Me->GetMoney();
  const std::uint32_t days = MinimumDays();
  const std::uint64_t price = PricePerDay() * days;
  const std::uint32_t room = CreateRoomThroughWindow(QStringLiteral("两个节点的房间"), days);
  ASSERT_NE(room, 0u);
  EXPECT_TRUE(RunUntil([&] { return form_->BalanceLabel()->text() == QString::number(balance - price); }));
  ASSERT_NO_FATAL_FAILURE(SignOut());

  // 10002, signed in on node b, finds it and enters it. With no room placed on either node yet the
  // lobby puts it on the node with the smaller name: node a, whose addresses the hand-over carries.
  WriteConfig(node_b_.Login().port);
  SignIn(10002);
  QWidget* lobby = OpenLobby();
  ASSERT_TRUE(lobby);
  ASSERT_TRUE(EnterFromLobby(lobby, room));
  const std::optional<THandOver> handed = NextHandOver(0);
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->room, room);
  EXPECT_EQ(handed->server, node_a_.Room());
  EXPECT_EQ(handed->second_server, node_a_.Data());
  EXPECT_TRUE(GroupShows(lw::kGroupVisited, {room}));

  // The room stays on that node whichever node's lobby is asked.
  auto other = JoinLobbyAs(node_a_.Login(), 10003);
  auto reply = other->Enter(room);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  EXPECT_EQ(reply->server, handed->server);
}

}  // namespace
}  // namespace kiv::lobby_e2e
