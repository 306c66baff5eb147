// Two real clients and the real server: the client in this process (A) and a second client in a
// process of its own (B), which is this test program run again on FriendPeerProcess.Run. B signs in
// with its own application folder, reports on stdout every change of its friends ("peer: friend
// CODE STATE DIRECT GROUP", "peer: gone CODE") and every friend request it is shown ("peer:
// request"), and takes commands on stdin ("agree", "quit").
#include <QElapsedTimer>
#include <cstdlib>
#include <map>

#include "friend_fixture.h"
#include "peer_process.h"
#include "pg_nodes_fixture.h"
#include "stdin_lines.h"

namespace kiv {
namespace {

constexpr int kLongWaitMs = testing::TPeerProcess::kLongWaitMs;

// ---- B: the second client -------------------------------------------------------------------------

class FriendPeerProcess : public ClientTest {
 protected:
  static void Say(const std::string& line) { testing::SayAsPeer(line); }

  // The friend-request notice on screen, if any: the notice window that offers "同意".
  static QPushButton* AgreeButton() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w->objectName() != QLatin1String("AddFriendForm")) continue;
      auto* agree = w->findChild<QPushButton*>(QStringLiteral("AgreeButton"));
      if (agree && agree->isVisible()) return agree;
    }
    return nullptr;
  }

  static std::map<std::uint32_t, std::string> FriendLines() {
    std::map<std::uint32_t, std::string> lines;
    if (!GlobalManager) return lines;
    for (const auto& g : GlobalManager->FriendGroupList)
      for (const auto& m : g->members)
        lines[m->UserCode()] = std::to_string(m->UserCode()) + " " + std::to_string(m->state) + " " +
                               (m->remote != 0 ? "1" : "0") + " " + std::to_string(m->group_id);
    return lines;
  }
};

TEST_F(FriendPeerProcess, Run) {
  const char* code = std::getenv("KIV_FRIEND_PEER");
  const char* folder = std::getenv("KIV_FRIEND_PEER_APP");
  if (!code || !folder) GTEST_SKIP() << "runs only as the second client of the two-client tests";
  SetAppType(1, std::filesystem::path(folder) / "DBConfig.ini");
  TManagerOptions options = Options();
  options.app_folder = folder;
  form_ = std::make_unique<TMainForm>(options);
  ASSERT_TRUE(LoginWindowShown());
  PressLogin(QString::fromUtf8(code), QStringLiteral("kivora"));
  ASSERT_TRUE(SignedIn());
  Say("ready");

  kiv::testing::TStdinLines commands;

  std::map<std::uint32_t, std::string> reported;
  QPointer<QPushButton> notice_seen;
  for (bool quit = false; !quit;) {
    RunUntil([] { return false; }, 20);
    auto now = FriendLines();
    for (const auto& [who, line] : now)
      if (reported[who] != line) Say("friend " + line);
    for (const auto& [who, line] : reported)
      if (!line.empty() && !now.contains(who)) Say("gone " + std::to_string(who));
    std::erase_if(reported, [&](const auto& entry) { return !now.contains(entry.first); });
    for (const auto& [who, line] : now) reported[who] = line;
    if (QPushButton* n = AgreeButton(); n && n != notice_seen) {
      notice_seen = n;
      Say("request");
    }
    const std::string command = commands.Next();
    if (command == "agree" && notice_seen) {
      notice_seen->click();
    } else if (command == "quit") {
      quit = true;
    }
  }
  TearDown();
  RunUntil([] { return !GlobalManager; });
  Say("bye");
}

// ---- A: the test ----------------------------------------------------------------------------------

// B as seen from the test: its application folder and its process.
class TPeerClient {
 public:
  TPeerClient(const std::filesystem::path& app, std::uint16_t login_port) : app_(app) {
    testing::PreparePeerFolder(app_, {"KivHint.so", "KivFriend.so"}, login_port);
  }

  bool Start(std::uint32_t code) {
    return process_.Start({{QStringLiteral("KIV_FRIEND_PEER"), QString::number(code)},
                           {QStringLiteral("KIV_FRIEND_PEER_APP"), QString::fromStdString(app_.string())}});
  }
  bool Saw(const std::string& line) { return process_.Saw(line); }
  void Tell(const std::string& command) { process_.Tell(command); }
  bool Quit() { return process_.Quit(); }
  void Kill() { process_.Kill(); }
  std::filesystem::path UserFile(std::uint32_t code, const char* name) const {
    return app_ / std::to_string(code) / name;
  }

 private:
  std::filesystem::path app_;
  testing::TPeerProcess process_{"FriendPeerProcess.Run"};
};

class TwoClientsTest : public FriendClientTest {
 protected:
  TestDir peer_app_;
};

TEST_F(TwoClientsTest, TheyBecomeFriendsAndSeeEachOtherComeAndGo) {
  ASSERT_TRUE(AddUser(20001, QStringLiteral("新朋友"), 1));
  TPeerClient b(peer_app_.path(), server_.Login().port);
  ASSERT_TRUE(b.Start(20001));

  // A finds B and asks; B is shown the request and agrees.
  SignInAs(10001);
  QWidget* form = SearchFor(20001);
  ASSERT_TRUE(form);
  auto* results = form->findChild<QTreeWidget*>(QStringLiteral("SearchResults"));
  ClickItem(results, results->topLevelItem(0));
  auto* verify = form->findChild<QPlainTextEdit*>(QStringLiteral("VerifyEdit"));
  ASSERT_TRUE(RunUntil([&] { return verify->isVisible(); }));
  verify->setPlainText(QStringLiteral("我是小明"));
  form->findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
  EXPECT_TRUE(RequestNoticeShown(QStringLiteral("你已经向新朋友[20001]提出了好友请求。")));
  ASSERT_TRUE(b.Saw("request"));
  b.Tell("agree");

  // Both lists, both cache files, and each sees the other online over a direct connection.
  EXPECT_TRUE(RequestNoticeShown(QStringLiteral("新朋友[20001]已经成为了你的朋友。")));
  ASSERT_TRUE(RunUntil(
      [] {
        TFriend* f = Friend(20001);
        return f && f->group_id == 1 && f->state == kStateOnline && f->remote != 0;
      },
      kLongWaitMs));
  EXPECT_TRUE(b.Saw("friend 10001 1 1 1"));
  EXPECT_TRUE(
      RunUntil([this] { return std::filesystem::file_size(UserFile("FriendInfo.dat")) == 8u + 3 * 500u; }));
  EXPECT_TRUE(RunUntil([&] {
    std::error_code ec;
    return std::filesystem::file_size(b.UserFile(20001, "FriendInfo.dat"), ec) == 8u + 500u;
  }));

  // B signs out: A sees it offline. B comes back with its cache warm: A sees it online again.
  ASSERT_TRUE(b.Quit());
  ASSERT_TRUE(RunUntil([] { return Friend(20001)->state == kStateOffline && Friend(20001)->remote == 0; }));
  ASSERT_TRUE(b.Start(20001));
  ASSERT_TRUE(RunUntil([] { return Friend(20001)->state == kStateOnline && Friend(20001)->remote != 0; },
                       kLongWaitMs));
  EXPECT_TRUE(b.Saw("friend 10001 1 1 1"));
  ASSERT_TRUE(b.Quit());
  ASSERT_NO_FATAL_FAILURE(SignOut());

  // The store holds the friendship both ways.
  for (auto [user, other] : {std::pair<std::uint32_t, std::uint32_t>{20001, 10001}, {10001, 20001}}) {
    TProtocolClient peer;
    auto s = SignInPeer(peer, user);
    ASSERT_TRUE(s.ok());
    auto list = peer.Ask(s.home, ListRequest(user), fw::kList);
    ASSERT_TRUE(list);
    RecordReader r(*list);
    bool found = false;
    for (std::size_t i = 0; i < r.u16(fw::list::kCount); ++i)
      found = found || r.u32(fw::list::kHeaderSize + i * fw::list::kEntrySize + fw::list::kUser) == other;
    EXPECT_TRUE(found) << user << " lists " << other;
  }
}

TEST_F(TwoClientsTest, AKilledClientGoesOfflineThroughTheServer) {
  // 10003 is reached only through the server: a protocol client that dials nobody.
  TProtocolClient c;
  auto sc = SignInPeer(c, 10003);
  ASSERT_TRUE(sc.ok());
  TPeerClient b(peer_app_.path(), server_.Login().port);
  ASSERT_TRUE(b.Start(10002));
  SignInAs(10001);
  ASSERT_TRUE(
      RunUntil([] { return Friend(10002) && Friend(10002)->state == kStateOnline && Friend(10002)->remote; },
               kLongWaitMs));
  EXPECT_TRUE(b.Saw("friend 10001 1 1 1"));

  b.Kill();
  // The server ends the silent session and tells the friends.
  bool told = false;
  QElapsedTimer since_sent;
  since_sent.start();
  RunUntil(
      [&] {
        // A protocol client sends no keep-alives of its own: a request now and then keeps it signed in.
        if (since_sent.elapsed() > 2000) {
          c.Send(sc.home, ListRequest(10003));
          since_sent.restart();
        }
        if (auto m = c.WaitFor(fw::kUserState, sc.home, 0)) {
          RecordReader r(*m);
          told = r.u32(fw::state::kSender) == 10002 && r.u8(fw::state::kState) == kStateOffline;
        }
        return told;
      },
      kLongWaitMs);
  EXPECT_TRUE(told);
  EXPECT_TRUE(RunUntil([] { return Friend(10002)->state == kStateOffline && Friend(10002)->remote == 0; },
                       kLongWaitMs));
  // 10003 is still signed in.
  EXPECT_TRUE(RunUntil([] { return GroupCaptions().contains(QStringLiteral("我的好友[1/2]")); }));
}

// Two home nodes sharing one PostgreSQL database: A signs in on node a, B on node b.
class TwoNodesTest : public TwoPgNodesTest {
 protected:
  void SetUp() override {
    TwoPgNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::filesystem::path bin = KIV_BIN_DIR;
    std::filesystem::copy_file(bin / "Plugins" / "KivFriend.so", app_.path() / "Plugins" / "KivFriend.so");
    WriteConfig(node_a_.Login().port);
  }

  TestDir peer_app_;
};

TEST_F(TwoNodesTest, FriendsOnTwoNodesSeeEachOtherComeAndGo) {
  TPeerClient b(peer_app_.path(), node_b_.Login().port);
  ASSERT_TRUE(b.Start(10002));
  StartClient();
  ASSERT_TRUE(LoginWindowShown());
  PressLogin(QStringLiteral("10001"), QStringLiteral("kivora"));
  ASSERT_TRUE(SignedIn());
  auto friend_b = [] { return GlobalManager ? GlobalManager->GetFriendInfo(10002) : nullptr; };
  // B's node is B's server; A dials B's own address and each sees the other online.
  ASSERT_TRUE(RunUntil([&] { return friend_b() && friend_b()->state == kStateOnline && friend_b()->remote; },
                       kLongWaitMs));
  EXPECT_EQ(friend_b()->server_port, node_b_.Home().port);
  EXPECT_TRUE(b.Saw("friend 10001 1 1 1"));
  // B signs out on node b: A on node a sees it offline.
  ASSERT_TRUE(b.Quit());
  EXPECT_TRUE(RunUntil([&] { return friend_b()->state == kStateOffline && friend_b()->remote == 0; }));
}

}  // namespace
}  // namespace kiv
