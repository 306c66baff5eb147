// The room on two room nodes sharing one PostgreSQL database, with real clients signed in on node b:
// the lobby places the hall on node a, node a dies, and every client finds the room again on node b
// (after three failed reconnections the room plug-in asks the lobby where the room is now).
#include <signal.h>

#include "pg_nodes_fixture.h"
#include "room_client_fixture.h"
#include "room_peer.h"
#include "udp_interface.h"

namespace kiv::room_e2e {
namespace {

// Reconnecting to a dead node: the loss is noticed after the transport's time-out, and each of the
// three failed attempts waits for a connection time-out and the retry interval.
constexpr int kFindRoomAgainMs = 300000;

class RoomNodesTest : public TRoomClient<TwoPgNodesTest> {
 protected:
  void SetUp() override {
    TwoPgNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallRoom(app_.path());
    WriteConfig(node_b_.Login().port);
  }
  // Node a's lease runs out two seconds after it dies.
  std::vector<std::string> NodeArguments(const std::string& name) override {
    if (name != "a") return {};
    const std::filesystem::path short_lease = data_.path() / "a.ini";
    std::ofstream(short_lease) << "[room]\nlease=2\n";
    return {"--config", short_lease.string()};
  }

  // The address of the room server this client is connected to.
  static WireAddress RoomServerAddress() {
    char ip[21] = {};
    std::uint16_t port = 0;
    if (GlobalManager->RoomServer == 0 ||
        !UDPGetRemoteAdd(static_cast<std::uint16_t>(GlobalManager->RoomServer), ip, sizeof ip - 1, &port))
      return {};
    return {ip, port};
  }

  TRoomPeer owner_, manager_;
};

TEST_F(RoomNodesTest, EveryMemberOfAKilledNodeIsBackInTheRoomOnTheOther) {
  const std::string owner_row = MemberLine(kOwner, "小刚", "室主");
  const std::string manager_row = MemberLine(kManager, "小红", "管理员");
  const std::string member_row = MemberLine(kMember, "小明");
  {
    auto owner = JoinLobbyAs(node_b_.Login(), kOwner);
    auto added = owner->Collect(lw::kAddManager, kHall, kManager);
    ASSERT_TRUE(added && added->result == 0);
  }
  // Everyone signs in on node b; the lobby places the hall on node a (with both empty, by name).
  ASSERT_TRUE(owner_.Start(kOwner, node_b_.Login().port));
  ASSERT_TRUE(manager_.Start(kManager, node_b_.Login().port));
  owner_.Enter(kHall);
  ASSERT_TRUE(owner_.Shows(owner_row));
  manager_.Enter(kHall);
  ASSERT_TRUE(manager_.Shows(owner_row));
  SignIn(kMember);
  ASSERT_TRUE(EnterRoom(kHall));
  ASSERT_TRUE(RowsAre({owner_row, manager_row, member_row}));
  for (TRoomPeer* peer : {&owner_, &manager_}) ASSERT_TRUE(peer->Shows(member_row));
  EXPECT_EQ(RoomServerAddress(), node_a_.Room());
  const std::size_t owner_mark = owner_.Mark(), manager_mark = manager_.Mark();

  node_a_.Signal(SIGKILL);
  ASSERT_NE(node_a_.Wait(), -1);

  // Every client is back in the room, now on node b, with the whole member list.
  const std::string back = "系统提示：已经自动重连到聊天室服务端。";
  EXPECT_TRUE(PaneShows("PublicPane", QString::fromStdString(back), kFindRoomAgainMs));
  EXPECT_TRUE(RowsAre({owner_row, manager_row, member_row}, kFindRoomAgainMs));
  for (const auto& [peer, mark] : {std::pair{&owner_, owner_mark}, std::pair{&manager_, manager_mark}}) {
    EXPECT_TRUE(peer->Noticed(back, mark, kFindRoomAgainMs));
    for (const std::string& row : {owner_row, manager_row, member_row})
      EXPECT_TRUE(peer->Shows(row, mark, kFindRoomAgainMs)) << row;
  }
  EXPECT_EQ(RoomServerAddress(), node_b_.Room());
  // The room works on node b: the member joins the queue and everyone sees it.
  Child<QPushButton>(RoomForm(), "SpeakButton")->click();
  const std::string queued = MemberLine(kMember, "小明", "", "序");
  EXPECT_TRUE(RowShown(queued));
  EXPECT_TRUE(owner_.Shows(queued, owner_mark));
  EXPECT_TRUE(manager_.Shows(queued, manager_mark));
}

}  // namespace
}  // namespace kiv::room_e2e
