// The fixtures of the chat plug-in's end-to-end tests: a real client with KivFriend and KivChat
// against the real server on loopback, and the second real client some tests start in a process
// of its own.
#pragma once

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFragment>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/gbk.h"
#include "chat_record.h"
#include "protocol/chat.h"
#include "protocol/friends.h"
#include "emote/emote.h"
#include "file_transfer.h"
#include "protocol_client.h"
#include "pulse_daemon.h"
#include "qt_app.h"
#include "server_process.h"
#include "session_fixture.h"
#include "stdin_lines.h"
#include "udp_interface.h"
#include "video_interface.h"

namespace kiv {

namespace cw = chat_wire;
namespace fw = friend_wire;
using testing::TProtocolClient;

// Days since 1899-12-30 of a local time.
inline double Days(const QDateTime& when) {
  return static_cast<double>(QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(when)) / 86400000.0;
}

inline Bytes Text(std::uint32_t target, std::uint32_t sender, const QString& html, double when) {
  const QByteArray utf8 = html.toUtf8();
  return cw::TextMessage(target, sender, when,
                         std::span(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                                   static_cast<std::size_t>(utf8.size())));
}

inline Bytes Operation(std::uint32_t target, std::uint32_t sender, std::uint32_t id, std::uint8_t kind,
                       std::uint8_t step) {
  cw::TOperateMessage m;
  m.target = target;
  m.sender = sender;
  m.id = id;
  m.kind = kind;
  m.step = step;
  return cw::OperateMessage(m);
}

class ChatClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (!std::filesystem::exists(testing::ServerBinary())) GTEST_SKIP() << "kivora-server is not built";
    const std::filesystem::path bin = KIV_BIN_DIR;
    for (const char* plugin : {"KivFriend.so", "KivChat.so"})
      std::filesystem::copy_file(bin / "Plugins" / plugin, app_.path() / "Plugins" / plugin);
    std::filesystem::create_directory_symlink(bin / "EmoteInfo", app_.path() / "EmoteInfo");
    std::string error;
    ASSERT_TRUE(
        server_.Start(testing::ServerBinary(),
                      {"--data", data_.path().string(), "--seed-demo", "--login-port", "0", "--home-port",
                       "0", "--web-port", "0", "--hash-cost", "min", "--announce", "127.0.0.1"},
                      20000, &error))
        << error;
    WriteConfig(server_.Login().port, server_.Web().port);
  }

  void TearDown() override {
    ::unsetenv("KIV_CHAT_REFUSE_DIRECT");
    ClientTest::TearDown();
  }

  void SignInAs(std::uint32_t code) {
    StartClient();
    ASSERT_TRUE(LoginWindowShown());
    PressLogin(QString::number(code), QStringLiteral("kivora"));
    ASSERT_TRUE(SignedIn());
  }

  void SignOut() {
    ClientTest::TearDown();
    ASSERT_TRUE(RunUntil([] { return !GlobalManager; }));
  }

  TProtocolClient::SignIn SignInPeer(TProtocolClient& peer, std::uint32_t code) {
    testing::TLoginFields f;
    f.user = code;
    f.password = "kivora";
    return peer.SignInVia(server_.Login(), f);
  }

  // Waits, with the client's event loop running, for a message of `code` at a peer.
  static std::optional<Bytes> Await(TProtocolClient& peer, std::uint32_t code, std::uint16_t handle = 0) {
    std::optional<Bytes> got;
    RunUntil([&] {
      if (!got) got = peer.WaitFor(code, handle, 0);
      return got.has_value();
    });
    return got;
  }
  // A barrier on the friend's own connection `to_a`: the friend repeats its state and asks for the
  // client's in return. The client handles what its socket read in the order it came, so once the
  // answer is here, everything sent to the client before the question has been handled, and what the
  // client sent on this connection before answering has arrived.
  static bool StateAnswered(TProtocolClient& b, std::uint16_t to_a) {
    while (b.WaitFor(fw::kUserState, to_a, 0)) {
    }
    const TFriend* f = Friend(10002);
    if (!f) return false;
    namespace st = fw::state;
    RecordWriter w(st::kSize);
    w.u32(0, fw::kUserState).u32(st::kTarget, 10001).u8(st::kState, f->state).u32(st::kSender, 10002);
    w.u8(st::kUserType, f->user_type)
        .u8(st::kCamera, f->camera)
        .text(st::kSignature, 255, f->signature.str());
    w.i32(st::kPhotoSize,
          static_cast<std::int32_t>(std::max<std::int64_t>(GlobalManager->GetPhotoSize(10002), 0)));
    w.address(st::kServer, {f->server_ip.str(), f->server_port}).u8(st::kReplyWanted, 1);
    return b.Send(to_a, w.take()) && Await(b, fw::kUserState, to_a).has_value();
  }
  // True when nothing of `code` came from the client up to a state barrier on `to_a`.
  static bool NothingArrives(TProtocolClient& b, std::uint16_t to_a, std::uint32_t code) {
    return StateAnswered(b, to_a) && !b.WaitFor(code, 0, 0);
  }
  static void Pause(int ms) {
    RunUntil([] { return false; }, ms);
  }

  static QString NoticeText() {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == QLatin1String("NoticeWindow") && window->isVisible())
        return window->findChild<QLabel*>(QStringLiteral("NoticeText"))->text();
    return {};
  }

  static TFriend* Friend(std::uint32_t code) {
    return GlobalManager ? GlobalManager->GetFriendInfo(code) : nullptr;
  }

  // Signs in the friend 10002 as a protocol client, then the user 10001, and waits until the client
  // has dialled the friend. `to_a` is the friend's handle of that connection.
  void ConnectFriend(TProtocolClient& b, TProtocolClient::SignIn& sb, std::uint16_t& to_a) {
    sb = SignInPeer(b, 10002);
    ASSERT_TRUE(sb.ok());
    ASSERT_NO_FATAL_FAILURE(SignInAs(10001));
    ASSERT_TRUE(RunUntil([] { return Friend(10002) && Friend(10002)->remote && Friend(10002)->state == 1; }));
    ASSERT_TRUE(Await(b, fw::kUserState));
    // Besides its two server connections the friend has only the one the client dialled; a message
    // for someone else finds it without effect.
    const Bytes probe = Text(99999, 10002, QStringLiteral("x"), 0);
    for (std::uint16_t h = 1; h < 16 && !to_a; ++h)
      if (h != sb.home && h != sb.login && b.Send(h, probe)) to_a = h;
    ASSERT_NE(to_a, 0);
  }

  static QWidget* ChatWindow(std::uint32_t code) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("ChatForm") && w->property("friendCode").toUInt() == code)
        return w;
    return nullptr;
  }
  static QWidget* OpenChat(std::uint32_t code) {
    PluginManager->DealMessage("KivChat", 0x70005, &code, sizeof code);
    QWidget* form = nullptr;
    RunUntil([&] { return (form = ChatWindow(code)) != nullptr && form->isVisible(); });
    return form;
  }
  static QTextBrowser* View(QWidget* form) {
    return form->findChild<QTextBrowser*>(QStringLiteral("ChatView"));
  }
  static QTextEdit* Input(QWidget* form) { return form->findChild<QTextEdit*>(QStringLiteral("ChatInput")); }
  static void Press(QWidget* form, const char* button) {
    form->findChild<QAbstractButton*>(QLatin1String(button))->click();
  }
  static bool ViewShows(QWidget* form, const QString& text) {
    return RunUntil([&] {
      return ChatWindow(form->property("friendCode").toUInt()) == form &&
             View(form)->toPlainText().contains(text);
    });
  }
  // Clicks the hot link of the view whose address ends with `suffix` (":yes" or ":no").
  static bool ClickHotLink(QWidget* form, const QString& suffix) {
    QTextDocument* doc = View(form)->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QString href = it.fragment().charFormat().anchorHref();
        if (href.startsWith(QLatin1String("op:")) && href.endsWith(suffix)) {
          emit View(form)->anchorClicked(QUrl(href));
          return true;
        }
      }
    return false;
  }

  // The texts of the visible items of an option menu of the window, as it shows them when opened.
  static QStringList VisibleItems(QWidget* form, const char* menu_name) {
    auto* menu = form->findChild<QMenu*>(QLatin1String(menu_name));
    if (!menu) return {QStringLiteral("no menu")};
    emit menu->aboutToShow();
    QStringList items;
    for (QAction* action : menu->actions())
      if (action->isVisible() && !action->isSeparator()) items << action->text();
    return items;
  }

  // Clicks the file hot link "file:<id>:<action>" of the view; false when it is not shown.
  static bool ClickFileLink(QWidget* form, std::uint32_t id, const char* action) {
    const QString href = QStringLiteral("file:%1:%2").arg(id).arg(QLatin1String(action));
    QTextDocument* doc = View(form)->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().anchorHref() == href) {
          emit View(form)->anchorClicked(QUrl(href));
          return true;
        }
    return false;
  }
  static Bytes FileOffer(std::uint32_t id, std::uint8_t step, std::uint32_t value, const std::string& name) {
    cw::TOperateMessage m;
    m.target = 10001;
    m.sender = 10002;
    m.id = id;
    m.kind = kOperateFile;
    m.step = step;
    m.value = value;
    m.file_name = name;
    return cw::OperateMessage(m);
  }

  std::vector<std::string> Records(std::uint32_t code) const {
    auto records = chat::LoadChatRecords(chat::ChatRecordPath(app_.path() / "10001", code), 10001);
    return records ? *records : std::vector<std::string>{};
  }
  bool RecordCountIs(std::uint32_t code, std::size_t n) const {
    return RunUntil([&] { return Records(code).size() == n; });
  }

  // Types a message with a font, an emoticon and a link into the window's input.
  static QString ComposeRichMessage(QWidget* form) {
    const TEmoteTable table = TEmoteTable::Current();
    EXPECT_FALSE(table.empty()) << "the emoticon plug-in is not built";
    const QString hot_key = table.empty() ? QString() : table.HotKeys().first();
    QTextEdit* input = Input(form);
    QTextCursor cursor(input->document());
    QTextCharFormat font;
    font.setFontFamilies({QStringLiteral("DejaVu Serif")});
    font.setFontPointSize(14);
    font.setForeground(QColor(0xCC, 0, 0));
    cursor.insertText(QStringLiteral("你好 "), font);
    if (auto picture = table.Lookup(hot_key)) {
      EXPECT_TRUE(InsertEmotePicture(cursor, hot_key, picture->path));
    }
    cursor.insertText(QStringLiteral(" 看看 http://example.com/a"), QTextCharFormat());
    return hot_key;
  }

  // Runs this test program again as the second real client: the disabled test `test` (of SecondClient
  // or a fixture built on it), pointed at this test's server, with `env` added to the environment.
  void StartSecondClient(QProcess& peer, const QString& test, const QProcessEnvironment& env,
                         QProcess::ProcessChannelMode mode) {
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(env);
    all.insert(QStringLiteral("KIV_CHAT_PEER_LOGIN_PORT"), QString::number(server_.Login().port));
    all.insert(QStringLiteral("KIV_CHAT_PEER_WEB_PORT"), QString::number(server_.Web().port));
    peer.setProcessEnvironment(all);
    peer.setProcessChannelMode(mode);
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
  }

  TestDir data_;
  testing::TServerProcess server_;
};

// The second real client of TwoRealClientsChatAndEachRecordsBothMessages: the test runs this binary
// again with this test alone, pointed at its server. It signs in as 10002, waits for the first
// client's message, answers it through its own window and writes its records where it was told.
class SecondClient : public ClientTest {
 protected:
  void SetUp() override {
    if (!std::getenv("KIV_CHAT_PEER_LOGIN_PORT")) GTEST_SKIP() << "started by the two-client test";
    ClientTest::SetUp();
    const std::filesystem::path bin = KIV_BIN_DIR;
    for (const char* plugin : {"KivFriend.so", "KivChat.so"})
      std::filesystem::copy_file(bin / "Plugins" / plugin, app_.path() / "Plugins" / plugin);
    std::filesystem::create_directory_symlink(bin / "EmoteInfo", app_.path() / "EmoteInfo");
    const char* web_port = std::getenv("KIV_CHAT_PEER_WEB_PORT");
    WriteConfig(static_cast<std::uint16_t>(std::atoi(std::getenv("KIV_CHAT_PEER_LOGIN_PORT"))),
                static_cast<std::uint16_t>(web_port ? std::atoi(web_port) : 0));
  }
  // Signs the program in as 10002, the first client's friend.
  void SignInAsTheFriend() {
    StartClient();
    ASSERT_TRUE(LoginWindowShown());
    PressLogin(QStringLiteral("10002"), QStringLiteral("kivora"));
    ASSERT_TRUE(SignedIn());
  }
  // Opens the chat window with the first client (10001) as a double-click on the friend does; null
  // when none shows.
  static QWidget* OpenChatWithTheFirstClient() {
    std::uint32_t code = 10001;
    PluginManager->DealMessage("KivChat", 0x70005, &code, sizeof code);
    QWidget* form = nullptr;
    RunUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("ChatForm") && w->isVisible()) form = w;
      return form != nullptr;
    });
    return form;
  }
  std::vector<std::string> Records() const {
    auto records = chat::LoadChatRecords(chat::ChatRecordPath(app_.path() / "10002", 10001), 10002);
    return records ? *records : std::vector<std::string>{};
  }
};

}  // namespace kiv
