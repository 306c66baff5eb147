// The chat manager with a global manager of the test's own and no client: a text is shown and
// recorded only when the connection it came on may speak for its sender.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <algorithm>
#include <memory>
#include <string>

#include "chat_manager.h"
#include "chat_record.h"
#include "protocol/chat.h"
#include "plugin_runtime.h"
#include "qt_app.h"

namespace kiv {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

constexpr std::uint32_t kMe = 10001;
constexpr std::uint32_t kFriend = 10002;   // on connection kFriendLink
constexpr std::uint32_t kBlocked = 10003;  // on the block list, on connection kBlockedLink
constexpr std::uint32_t kStranger = 10004;
constexpr std::int32_t kHome = 3;
constexpr std::uint16_t kFriendLink = 7;
constexpr std::uint16_t kBlockedLink = 8;
constexpr std::uint16_t kOtherLink = 9;

void AddFriend(std::uint32_t group_id, std::uint32_t code, std::uint16_t remote) {
  auto& groups = GlobalManager->FriendGroupList;
  auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g->id == group_id; });
  if (it == groups.end()) {
    groups.push_back(std::make_unique<TFriendGroupInfo>());
    groups.back()->id = group_id;
    it = groups.end() - 1;
  }
  auto person = std::make_unique<TFriend>();
  person->SetUserCode(code);
  person->nickname = "friend" + std::to_string(code);
  person->state = kStateOnline;
  person->group_id = group_id;
  person->remote = remote;
  (*it)->members.push_back(std::move(person));
}

class ChatCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalManager->SetupInfo.SaveHistory = 1;
    AddFriend(1, kFriend, kFriendLink);
    AddFriend(3, kBlocked, kBlockedLink);
    manager_ = std::make_unique<chat::TManager>();
    chat::Manager = manager_.get();
  }
  void TearDown() override {
    chat::Manager = nullptr;
    manager_.reset();
    for (QWidget* window : QApplication::topLevelWidgets()) delete window;
  }
  void Deliver(std::uint16_t remote, std::uint32_t target, std::uint32_t sender, const std::string& text) {
    const double now =
        static_cast<double>(
            QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(QDateTime::currentDateTime())) /
        86400000.0;
    const Bytes m = chat_wire::TextMessage(
        target, sender, now, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    manager_->OnDataRecive(remote, m.data(), static_cast<std::uint32_t>(m.size()));
  }
  static std::size_t Records(std::uint32_t code) {
    auto records = chat::LoadChatRecords(chat::ChatRecordPath(GlobalManager->UserFolder(), code), kMe);
    return records ? records->size() : 0;
  }

  TPluginRuntime runtime_{kMe, kHome};
  std::unique_ptr<chat::TManager> manager_;
};

TEST_F(ChatCoreTest, ATextIsShownAndRecordedOnlyFromAConnectionThatMaySpeakForItsSender) {
  const struct {
    const char* name;
    std::uint16_t remote;
    std::uint32_t target, sender;
    bool shown;
  } cases[] = {
      {"the friend's own connection", kFriendLink, kMe, kFriend, true},
      {"relayed by the home server", kHome, kMe, kFriend, true},
      {"another connection naming the friend", kOtherLink, kMe, kFriend, false},
      {"the friend's connection naming another friend", kFriendLink, kMe, kBlocked, false},
      {"a blocked friend's own connection", kBlockedLink, kMe, kBlocked, false},
      {"meant for another user", kFriendLink, kMe + 1, kFriend, false},
      {"from a user who is no friend", kHome, kMe, kStranger, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Records(c.sender);
    Deliver(c.remote, c.target, c.sender, "<p>hello</p>");
    // A shown text is recorded as a heading and the document.
    EXPECT_EQ(Records(c.sender), before + (c.shown ? 2 : 0));
    EXPECT_EQ(manager_->GetChatForm(c.sender) != nullptr, c.shown && c.sender == kFriend);
    manager_->CloseAllChatForm();
  }
}

}  // namespace
}  // namespace kiv
