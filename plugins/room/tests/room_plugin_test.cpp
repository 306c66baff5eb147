// The plug-in file itself, loaded by the test's plug-in host: what it says about itself, and a room
// handed over through the host (0x70034) entered and left again.
#include "plugin/plugin_api.h"
#include "protocol/local/room.h"
#include "room_fixture.h"

namespace kiv {
namespace {

class RoomPluginTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    // The module is the one that takes the transport's messages here.
    ExeOnDataRecive = nullptr;
    ExeOnDisConnect = nullptr;
    const std::filesystem::path file = runtime_.AppFolder() / "Plugins" / "KivChatRoom_Inside.so";
    std::filesystem::copy_file(std::filesystem::path(KIV_BIN_DIR) / "Plugins" / "KivChatRoom_Inside.so", file,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(PluginManager->LoadPlugin(file));
  }
  void TearDown() override {
    if (PluginManager) PluginManager->StopPlugin(room_messages::kPlugin);
    RoomTest::TearDown();
  }
};

TEST_F(RoomPluginTest, DescribesItself) {
  const TPluginItem* item = PluginManager->GetPlug("kivchatroom_inside");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->info.caption.Text(), "视频聊天室插件");
  EXPECT_EQ(item->info.kind, 3);
  EXPECT_EQ(item->info.auto_start, 0);
  EXPECT_EQ(item->info.version, 1002);
  EXPECT_NE(item->info.on_data, nullptr);
  EXPECT_NE(item->info.on_disconnect, nullptr);
}

TEST_F(RoomPluginTest, EntersThroughTheHostAndStopsItselfWhenRefused) {
  ASSERT_TRUE(PluginManager->StartPlugin(room_messages::kPlugin));
  room_.SetMembers({Entry(kMe, "我")});
  TChatRoomServerInfo info = HandOver();
  // Another code, or a record cut short, is not a hand-over.
  PluginManager->DealMessage(room_messages::kPlugin, 0x70035, &info, sizeof info);
  PluginManager->DealMessage(room_messages::kPlugin, room_messages::kMsgRoomServer, &info, sizeof info - 1);
  PluginManager->DealMessage(room_messages::kPlugin, room_messages::kMsgRoomServer, &info, sizeof info);
  ASSERT_TRUE(data_.Got(rw::kEnter));
  EXPECT_EQ(room_.Received(rw::kEnter).size(), 1u);
  ASSERT_TRUE(PluginManager->StopPlugin(room_messages::kPlugin));
  EXPECT_TRUE(LobbyGot("70045 -"));
  // Entering a closed room: the plug-in stops itself through the host.
  room_.SetReply(RoomReply(2, 5));
  ASSERT_TRUE(PluginManager->StartPlugin(room_messages::kPlugin));
  PluginManager->DealMessage(room_messages::kPlugin, room_messages::kMsgRoomServer, &info, sizeof info);
  ASSERT_TRUE(MessageShown("聊天室已经关闭。"));
  ASSERT_TRUE(RunUntil([] { return !PluginManager->GetPluginWorking(room_messages::kPlugin); }));
  EXPECT_EQ(std::count(host_codes_.begin(), host_codes_.end(), kMsgRequestOwnProfile), 2);
}

}  // namespace
}  // namespace kiv
