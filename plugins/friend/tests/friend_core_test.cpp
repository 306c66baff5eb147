// The friends manager with a global manager of the test's own and no client: the server's friend
// list is taken from the home connection only, and only as far as the message really holds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/wire.h"
#include "friend_manager.h"
#include "plugin_runtime.h"
#include "qt_app.h"

namespace kiv {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

constexpr std::uint32_t kMe = 10001;
constexpr std::int32_t kHome = 3;

struct TListEntry {
  std::uint32_t code;
  std::string nickname;
  std::uint8_t group;
};

// A 0x30017 friend list as the server sends it: a 10-byte header (code, target, count at 8) and
// 86-byte entries (user at 0, nickname string[40] at 4, state at 46, group at 65). `count` is what
// the header claims, whatever the entries.
Bytes FriendList(std::uint32_t target, const std::vector<TListEntry>& entries, std::size_t count) {
  RecordWriter w(10 + entries.size() * 86);
  w.u32(0, 0x30017).u32(4, target).u16(8, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 10 + i * 86;
    w.u32(at, entries[i].code)
        .text(at + 4, 40, entries[i].nickname)
        .u8(at + 46, 0)
        .u8(at + 65, entries[i].group);
  }
  return w.take();
}

void Deliver(friends::TManager& manager, std::uint16_t remote, const Bytes& message) {
  manager.OnDataRecive(remote, message.data(), static_cast<std::uint32_t>(message.size()));
}

class FriendCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    manager_.reset();
    for (QWidget* window : QApplication::topLevelWidgets()) delete window;
  }
  friends::TManager& Start() {
    manager_ = std::make_unique<friends::TManager>();
    friends::Manager = manager_.get();
    return *manager_;
  }
  void Stop() {
    friends::Manager = nullptr;
    manager_.reset();
  }

  TPluginRuntime runtime_{kMe, kHome};
  std::unique_ptr<friends::TManager> manager_;
};

TEST_F(FriendCoreTest, TheFriendListIsTakenFromTheHomeConnectionOnlyAndAsFarAsItReallyGoes) {
  const std::vector<TListEntry> two = {{10002, "alice", 1}, {10003, "bob", 3}};
  const struct {
    const char* name;
    std::uint16_t remote;
    Bytes message;
    bool taken;
  } cases[] = {
      {"from the home server", kHome, FriendList(kMe, two, 2), true},
      {"from another connection", kHome + 1, FriendList(kMe, two, 2), false},
      {"for another user", kHome, FriendList(kMe + 1, two, 2), false},
      {"claiming more entries than it holds", kHome, FriendList(kMe, two, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(GlobalManager->UserFolder());
    friends::TManager& manager = Start();
    Deliver(manager, c.remote, c.message);
    if (c.taken) {
      ASSERT_TRUE(GlobalManager->GetFriendInfo(10002));
      EXPECT_EQ(GlobalManager->GetFriendInfo(10002)->nickname.str(), "alice");
      EXPECT_EQ(GlobalManager->GetFriendInfo(10002)->group_id, 1u);
      ASSERT_TRUE(GlobalManager->GetFriendInfo(10003));
      EXPECT_EQ(GlobalManager->GetFriendInfo(10003)->group_id, 3u);  // the block list
    } else {
      EXPECT_FALSE(GlobalManager->GetFriendInfo(10002));
      EXPECT_FALSE(GlobalManager->GetFriendInfo(10003));
    }
    Stop();
  }
}

TEST_F(FriendCoreTest, ATakenListIsCachedAndTheNextStartReadsItBack) {
  Deliver(Start(), kHome, FriendList(kMe, {{10002, "alice", 1}}, 1));
  Stop();
  EXPECT_FALSE(GlobalManager->GetFriendInfo(10002));  // the manager's list goes with it
  Start();
  ASSERT_TRUE(GlobalManager->GetFriendInfo(10002));
  EXPECT_EQ(GlobalManager->GetFriendInfo(10002)->nickname.str(), "alice");
}

using FriendCoreDeathTest = FriendCoreTest;

TEST_F(FriendCoreDeathTest, AManagerMadeOffTheMainThreadStopsADebugBuildAndSaysWhich) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is in debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { friends::TManager manager; }).join(),
               "friends::TManager is used on the main thread only");
}

}  // namespace
}  // namespace kiv
