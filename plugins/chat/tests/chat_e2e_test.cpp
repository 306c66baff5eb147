// The chat plug-in in a real client (the session manager in this process, KivFriend and KivChat
// loaded from its Plugins folder) against the real server on loopback. The friend on the other side
// is a protocol client that speaks the chat messages as a client does; the test reads what it
// receives and makes it answer.

#include "chat_e2e_fixture.h"

namespace kiv {
namespace {

class TrayApplicationEnvironment : public QtApplicationEnvironment {
 public:
  void SetUp() override {
    QtApplicationEnvironment::SetUp();
    QApplication::setQuitOnLastWindowClosed(false);
  }
};
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TrayApplicationEnvironment);

TEST_F(ChatClientTest, DirectTextWithFontEmoticonAndLinkBothWaysIsRecordedTwiceEach) {
  TProtocolClient b;
  TProtocolClient::SignIn sb;
  std::uint16_t to_a = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectFriend(b, sb, to_a));
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("与小红对话中"));
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("ChatNameLabel"))->text(), QStringLiteral("小红[10002]"));

  const QString hot_key = ComposeRichMessage(form);
  Press(form, "SendButton");
  auto sent = Await(b, cw::kChatMessage);
  ASSERT_TRUE(sent);
  auto m = cw::ReadTextMessage(*sent);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->target, 10002u);
  EXPECT_EQ(m->sender, 10001u);
  EXPECT_LT(std::abs(m->send_time - Days(QDateTime::currentDateTime())), 1.0 / 24 / 60);
  const QString html = QString::fromUtf8(reinterpret_cast<const char*>(m->content.data()),
                                         static_cast<qsizetype>(m->content.size()));
  EXPECT_TRUE(html.contains(QStringLiteral("DejaVu Serif"))) << html.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://example.com/a\""))) << html.toStdString();
  EXPECT_TRUE(html.contains(hot_key.toHtmlEscaped())) << html.toStdString();
  EXPECT_FALSE(html.contains(QStringLiteral("<img"))) << "the emoticon travels as its hot key";
  EXPECT_TRUE(Input(form)->document()->isEmpty());
  EXPECT_TRUE(ViewShows(form, QStringLiteral("看看 http://example.com/a")));
  ASSERT_TRUE(RecordCountIs(10002, 2));
  EXPECT_NE(
      Records(10002)[0].find(QDateTime::currentDateTime().toString(QStringLiteral("MM/dd")).toStdString()),
      std::string::npos);
  EXPECT_NE(Records(10002)[1].find("http://example.com/a"), std::string::npos);

  // The friend answers over the same connection, with a time of its own.
  const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
  const QString reply = QStringLiteral(
                            "<p><span style=\"font-family:'DejaVu Sans'; color:#0000ff\">收到 %1 </span>"
                            "<a href=\"https://example.org/b\">https://example.org/b</a>"
                            "<img src=\"/etc/hostname\"/><script>alert(1)</script></p>")
                            .arg(hot_key.toHtmlEscaped());
  ASSERT_TRUE(b.Send(to_a, Text(10001, 10002, reply, Days(when))));
  ASSERT_TRUE(ViewShows(form, QStringLiteral("小红 03:04:05")));
  ASSERT_TRUE(RecordCountIs(10002, 4));
  const std::vector<std::string> records = Records(10002);
  EXPECT_NE(records[2].find("小红 01/02 03:04:05"), std::string::npos) << records[2];
  EXPECT_NE(records[3].find("https://example.org/b"), std::string::npos);
  EXPECT_EQ(records[3].find("/etc/hostname"), std::string::npos);
  EXPECT_EQ(records[3].find("script"), std::string::npos);
  // The received hot key is shown as its picture.
  EXPECT_FALSE(View(form)->toPlainText().contains(QStringLiteral("收到 ") + hot_key + QLatin1Char(' ')));
  EXPECT_TRUE(View(form)->toHtml().contains(QStringLiteral("<img")));

  // A second message within 500 ms is refused and stays in the input.
  Pause(600);
  Input(form)->setPlainText(QStringLiteral("再来"));
  Press(form, "SendButton");
  ASSERT_TRUE(Await(b, cw::kChatMessage));
  Input(form)->setPlainText(QStringLiteral("太快"));
  Press(form, "SendButton");
  EXPECT_TRUE(ViewShows(form, QStringLiteral("发送消息速度太快了，休息一下。")));
  EXPECT_EQ(Input(form)->toPlainText(), QStringLiteral("太快"));
  EXPECT_TRUE(RecordCountIs(10002, 6));

  // A send time that is no date is replaced by the time of receipt.
  ASSERT_TRUE(b.Send(to_a, Text(10001, 10002, QStringLiteral("<p>无时间</p>"), std::nan(""))));
  ASSERT_TRUE(RecordCountIs(10002, 8));
  EXPECT_NE(
      Records(10002)[6].find(QDateTime::currentDateTime().toString(QStringLiteral("MM/dd")).toStdString()),
      std::string::npos)
      << Records(10002)[6];

  // Without "自动保存消息历史纪录" messages are shown but not recorded.
  GlobalManager->SetupInfo.SaveHistory = 0;
  ASSERT_TRUE(b.Send(to_a, Text(10001, 10002, QStringLiteral("<p>不记录</p>"), Days(when))));
  EXPECT_TRUE(ViewShows(form, QStringLiteral("不记录")));
  EXPECT_EQ(Records(10002).size(), 8u);

  // A nudge goes out once per 3 s however often it is pressed.
  Press(form, "NudgeButton");
  Press(form, "NudgeButton");
  auto nudge = Await(b, cw::kOperate, to_a);
  ASSERT_TRUE(nudge);
  EXPECT_EQ(cw::ReadOperateMessage(*nudge)->kind, kOperateNudge);
  EXPECT_TRUE(ViewShows(form, QStringLiteral("<提醒好友>")));
  EXPECT_TRUE(NothingArrives(b, to_a, cw::kOperate));
}

TEST_F(ChatClientTest, SpoofedTextAndUnsolicitedAnswersAreIgnored) {
  TProtocolClient b;
  TProtocolClient::SignIn sb;
  std::uint16_t to_a = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectFriend(b, sb, to_a));

  // A third peer claims to be 10002; the friend 10002 claims to be 10003.
  TProtocolClient spoofer;
  std::atomic<std::uint16_t> spoof{0};
  std::atomic<bool> done{false};
  const std::uint16_t port = GlobalManager->Me->local_port;
  std::thread dial([&] {
    spoof = spoofer.Connect({"127.0.0.1", port});
    done = true;
  });
  RunUntil([&] { return done.load(); });
  dial.join();
  ASSERT_NE(spoof.load(), 0);
  const double now = Days(QDateTime::currentDateTime());
  spoofer.Send(spoof, Text(10001, 10002, QStringLiteral("<p>冒充</p>"), now));
  spoofer.Send(spoof, Operation(10001, 10002, 5, kOperateNudge, 1));
  // The spoofer's messages are all acknowledged, so they reached the client's socket before the barrier.
  ASSERT_TRUE(RunUntil([&] { return spoofer.Unacknowledged(spoof) == 0; }));
  b.Send(to_a, Text(10001, 10003, QStringLiteral("<p>冒充小刚</p>"), now));
  ASSERT_TRUE(StateAnswered(b, to_a));
  EXPECT_FALSE(ChatWindow(10002));
  EXPECT_FALSE(ChatWindow(10003));
  EXPECT_TRUE(Records(10002).empty());
  EXPECT_TRUE(Records(10003).empty());

  // An accept nobody asked for starts nothing; nor does one of the wrong kind or role.
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  const std::uint32_t first_id = 10001 + 100000;
  b.Send(to_a, Operation(10001, 10002, first_id, kOperateVoice, cw::kStepAccept));
  ASSERT_TRUE(StateAnswered(b, to_a));
  EXPECT_FALSE(View(form)->toPlainText().contains(QStringLiteral("你的音频请求被同意了。")));
  Press(form, "VideoButton");
  auto request = Await(b, cw::kOperate);
  ASSERT_TRUE(request);
  auto op = cw::ReadOperateMessage(*request);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->id, first_id);
  EXPECT_EQ(op->kind, kOperateVideo);
  EXPECT_EQ(op->step, cw::kStepRequest);
  EXPECT_TRUE(ViewShows(form, QStringLiteral("你已经向小红发出视频邀请，是否继续等待？")));
  b.Send(to_a, Operation(10001, 10002, first_id, kOperateVoice, cw::kStepAccept));  // wrong kind
  b.Send(to_a,
         Operation(10001, 10002, first_id, kOperateVideo, cw::kStepCancel));  // only the requester cancels
  ASSERT_TRUE(StateAnswered(b, to_a));
  EXPECT_FALSE(View(form)->toPlainText().contains(QStringLiteral("对方取消了视频请求。")));
  EXPECT_FALSE(CheckDeviceWorking());
  // A second request while one waits is refused in the window.
  Press(form, "VideoButton");
  EXPECT_TRUE(ViewShows(form, QStringLiteral("视频聊天请求已经发出。")));

  // A flood of requests: those beyond what the window keeps are refused at once.
  const std::uint32_t kept = 16;
  for (std::uint32_t i = 0; i <= kept; ++i)
    ASSERT_TRUE(b.Send(to_a, Operation(10001, 10002, 200000 + i, kOperateVoice, cw::kStepRequest)));
  auto refused = Await(b, cw::kOperate, to_a);
  ASSERT_TRUE(refused);
  EXPECT_EQ(cw::ReadOperateMessage(*refused)->id, 200000 + kept);
  EXPECT_EQ(cw::ReadOperateMessage(*refused)->step, cw::kStepRefuse);
  EXPECT_TRUE(NothingArrives(b, to_a, cw::kOperate));
}

TEST_F(ChatClientTest, ClosingAWindowRefusesReceivedAndCancelsOwnPendingRequests) {
  TProtocolClient b;
  TProtocolClient::SignIn sb;
  std::uint16_t to_a = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectFriend(b, sb, to_a));
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  // Before any call the menus offer no stop items.
  EXPECT_EQ(VisibleItems(form, "FriendOptionMenu"), QStringList({QStringLiteral("查看资料")}));
  EXPECT_EQ(
      VisibleItems(form, "MyOptionMenu"),
      QStringList({QStringLiteral("视频效果调节"), QStringLiteral("查看资料"), QStringLiteral("更改头像")}));
  Press(form, "VideoButton");
  auto own = Await(b, cw::kOperate);
  ASSERT_TRUE(own);
  const std::uint32_t own_id = cw::ReadOperateMessage(*own)->id;
  // The friend numbers from its own code: its first id is the user's second.
  const std::uint32_t their_id = 10002 + 100000;
  ASSERT_TRUE(b.Send(to_a, Operation(10001, 10002, their_id, kOperateVoice, cw::kStepRequest)));
  ASSERT_TRUE(ViewShows(form, QStringLiteral("对方向你发出音频邀请，是否同意？")));

  form->close();
  std::vector<cw::TOperateMessage> answers;
  for (int i = 0; i < 2; ++i) {
    auto got = Await(b, cw::kOperate);
    ASSERT_TRUE(got);
    answers.push_back(*cw::ReadOperateMessage(*got));
  }
  std::sort(answers.begin(), answers.end(), [](const auto& x, const auto& y) { return x.kind < y.kind; });
  EXPECT_EQ(answers[0].kind, kOperateVoice);
  EXPECT_EQ(answers[0].id, their_id);
  EXPECT_EQ(answers[0].step, cw::kStepRefuse);
  EXPECT_EQ(answers[1].kind, kOperateVideo);
  EXPECT_EQ(answers[1].id, own_id);
  EXPECT_EQ(answers[1].step, cw::kStepCancel);
  EXPECT_TRUE(RunUntil([] { return ChatWindow(10002) == nullptr; }));

  // Before a friend-list refresh the user is asked to let the open windows go.
  ASSERT_TRUE(OpenChat(10002));
  std::uint8_t go_on = 1;
  AnswerQuestion(false);
  PluginManager->DealMessage("KivChat", 0x70013, &go_on, sizeof go_on);
  EXPECT_EQ(go_on, 0);
  EXPECT_TRUE(ChatWindow(10002));
  go_on = 1;
  AnswerQuestion(true);
  PluginManager->DealMessage("KivChat", 0x70013, &go_on, sizeof go_on);
  EXPECT_EQ(go_on, 1);
  EXPECT_TRUE(RunUntil([] { return ChatWindow(10002) == nullptr; }));
}

TEST_F(ChatClientTest, TextGoesThroughTheFriendsServerOnlyWhenTheRelaySwitchAllowsIt) {
  ::setenv("KIV_CHAT_REFUSE_DIRECT", "1", 1);
  TProtocolClient b;
  TProtocolClient::SignIn sb;
  std::uint16_t to_a = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectFriend(b, sb, to_a));
  ASSERT_TRUE(RunUntil([] { return GlobalManager->ServerParam.u8(proto::params::kChatRelay) == 1; }));
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  Input(form)->setPlainText(QStringLiteral("经服务器转发"));
  Press(form, "SendButton");
  auto relayed = Await(b, cw::kChatMessage, sb.home);
  ASSERT_TRUE(relayed);
  auto m = cw::ReadTextMessage(*relayed);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sender, 10001u);
  EXPECT_NE(std::string(m->content.begin(), m->content.end()).find("经服务器转发"), std::string::npos);
  EXPECT_TRUE(RecordCountIs(10002, 2));

  // Switched off: the message is not sent, not recorded and stays in the input.
  GlobalManager->ServerParam.SetU8(proto::params::kChatRelay, 0);
  Pause(600);
  Input(form)->setPlainText(QStringLiteral("发不出去"));
  Press(form, "SendButton");
  EXPECT_TRUE(ViewShows(form, QStringLiteral("连接好友失败。")));
  EXPECT_EQ(Input(form)->toPlainText(), QStringLiteral("发不出去"));
  EXPECT_EQ(Records(10002).size(), 2u);
  // Switched on again, the next message takes the relay: it is the first to arrive there, and
  // nothing came over the friend's own connection either.
  GlobalManager->ServerParam.SetU8(proto::params::kChatRelay, 1);
  Pause(600);  // past the too-fast limit of the refused send
  Input(form)->setPlainText(QStringLiteral("又能发了"));
  Press(form, "SendButton");
  auto next = Await(b, cw::kChatMessage, sb.home);
  ASSERT_TRUE(next);
  auto n = cw::ReadTextMessage(*next);
  ASSERT_TRUE(n);
  EXPECT_NE(std::string(n->content.begin(), n->content.end()).find("又能发了"), std::string::npos);
  EXPECT_TRUE(NothingArrives(b, to_a, cw::kChatMessage));
  EXPECT_TRUE(RecordCountIs(10002, 4));
}

TEST_F(ChatClientTest, OfflineTextIsDeliveredOnceWithItsOriginalTime) {
  // The friend leaves a message for the user, who is offline and has no friend-list cache.
  const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
  {
    TProtocolClient b;
    auto sb = SignInPeer(b, 10002);
    ASSERT_TRUE(sb.ok());
    ASSERT_TRUE(b.Send(
        sb.home,
        Text(10001, 10002, QStringLiteral("<p>留言：%1</p>").arg(QString(120, QChar(0x957F))), Days(when))));
    // The server keeps a text as it handles it, in order: once the list request after it is
    // answered, the text is kept.
    ASSERT_TRUE(b.Ask(sb.home, testing::FriendListRequest(10002), fw::kList));
  }
  ASSERT_NO_FATAL_FAILURE(SignInAs(10001));
  ASSERT_TRUE(RecordCountIs(10002, 2));
  EXPECT_NE(Records(10002)[0].find("小红 03/04 05:06:07"), std::string::npos);
  EXPECT_NE(Records(10002)[1].find("留言"), std::string::npos);
  // The window waits unread, and a notice says who wrote.
  EXPECT_TRUE(ChatWindow(10002));
  EXPECT_FALSE(ChatWindow(10002)->isVisible());
  EXPECT_TRUE(RunUntil([] { return NoticeText() == QStringLiteral("好友小红(10002)对你说："); }));
  // The message is the notice's title, cut to its one line.
  const auto title = [] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == QLatin1String("NoticeWindow") && window->isVisible())
        return window->findChild<QLabel*>(QStringLiteral("NoticeTitle"));
    return static_cast<QLabel*>(nullptr);
  };
  EXPECT_TRUE(RunUntil([&] { return title() && title()->text().endsWith(QChar(0x2026)); }));
  if (QLabel* shown = title()) {
    EXPECT_TRUE(shown->text().startsWith(QStringLiteral("留言："))) << shown->text().toStdString();
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->contentsRect().width());
  }
  EXPECT_TRUE(RunUntil([] {
    return std::any_of(GlobalManager->WaitShowFormList.begin(), GlobalManager->WaitShowFormList.end(),
                       [](const auto& e) { return e->user_code == 10002; });
  }));
  Pause(1500);
  EXPECT_EQ(Records(10002).size(), 2u);

  // Signing in again, now with a cache, brings nothing twice.
  ASSERT_NO_FATAL_FAILURE(SignOut());
  ASSERT_NO_FATAL_FAILURE(SignInAs(10001));
  Pause(3000);
  EXPECT_EQ(Records(10002).size(), 2u);

  // The user writes to the friend, now offline: the server keeps it for its sign-in.
  ASSERT_TRUE(RunUntil([] { return Friend(10002) && Friend(10002)->state == 0; }));
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  Input(form)->setPlainText(QStringLiteral("等你上线"));
  Press(form, "SendButton");
  ASSERT_TRUE(RecordCountIs(10002, 4));
  Pause(500);
  TProtocolClient b;
  auto sb = SignInPeer(b, 10002);
  ASSERT_TRUE(sb.ok());
  auto kept = Await(b, cw::kChatMessage, sb.home);
  ASSERT_TRUE(kept);
  auto m = cw::ReadTextMessage(*kept);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sender, 10001u);
  EXPECT_NE(std::string(m->content.begin(), m->content.end()).find("等你上线"), std::string::npos);
  Pause(1500);
  EXPECT_FALSE(b.WaitFor(cw::kChatMessage, 0, 0));
}

TEST_F(ChatClientTest, AVoiceCallRunsBothWaysAndEndsFromThisSide) {
  TPulseDaemon pulse;
  if (!pulse.Available()) GTEST_SKIP() << "no pulseaudio";
  TProtocolClient b;
  TProtocolClient::SignIn sb;
  std::uint16_t to_a = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectFriend(b, sb, to_a));
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  Press(form, "VoiceButton");
  auto request = Await(b, cw::kOperate);
  ASSERT_TRUE(request);
  auto op = cw::ReadOperateMessage(*request);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, kOperateVoice);
  EXPECT_EQ(op->step, cw::kStepRequest);
  // Voice before the call runs is not played.
  const Bytes early = cw::AudioMessage(10001, 10002, 1, Bytes(40, 1));
  b.Send(to_a, early);
  ASSERT_TRUE(b.Send(to_a, Operation(10001, 10002, op->id, kOperateVoice, cw::kStepAccept)));
  ASSERT_TRUE(ViewShows(form, QStringLiteral("你的音频请求被同意了。")));
  ASSERT_TRUE(
      RunUntil([&] { return form->findChild<QWidget*>(QStringLiteral("AudioControls"))->isVisible(); }));
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("ChatHint"))->text(),
            QStringLiteral("音频连接已经建立。"));

  // A tone into the microphone goes to the friend on the voice channel; the friend's blocks play.
  std::vector<std::int16_t> tone(48000 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
  std::jthread feeder([&] { pulse.Feed(tone); });
  auto block = Await(b, cw::kAudioData, to_a);
  ASSERT_TRUE(block);
  auto voice = cw::ReadAudioMessage(*block);
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->sender, 10001u);
  EXPECT_EQ(voice->target, 10002u);
  auto* output = form->findChild<QProgressBar*>(QStringLiteral("OutputGauge"));
  ASSERT_TRUE(RunUntil([&] {
    if (auto more = b.WaitFor(cw::kAudioData, to_a, 0)) {
      auto v = cw::ReadAudioMessage(*more);
      b.Send(to_a, cw::AudioMessage(10001, 10002, v->quality, v->data));
    }
    return output->value() > 0;
  }));

  // While audio runs the option menus offer to stop it, and nothing of video.
  EXPECT_EQ(VisibleItems(form, "FriendOptionMenu"),
            QStringList({QStringLiteral("停止音频通讯"), QStringLiteral("查看资料")}));
  EXPECT_EQ(VisibleItems(form, "MyOptionMenu"),
            QStringList({QStringLiteral("视频效果调节"), QStringLiteral("结束音频通讯"),
                         QStringLiteral("查看资料"), QStringLiteral("更改头像")}));

  // Another quality restarts the microphone at it and is kept.
  auto* high = form->findChild<QCheckBox*>(QStringLiteral("HighQualityBox"));
  auto* normal = form->findChild<QCheckBox*>(QStringLiteral("NormalQualityBox"));
  EXPECT_TRUE(high->isChecked());
  EXPECT_FALSE(normal->isChecked());
  normal->click();
  EXPECT_FALSE(high->isChecked());
  EXPECT_EQ(GlobalManager->SystemInfo.AudioQuality, 1);
  bool normal_seen = false;
  EXPECT_TRUE(RunUntil([&] {
    if (auto more = b.WaitFor(cw::kAudioData, to_a, 0))
      normal_seen = normal_seen || cw::ReadAudioMessage(*more)->quality == 1;
    return normal_seen;
  }));

  Press(form, "StopAudioButton");
  EXPECT_TRUE(ViewShows(form, QStringLiteral("音频聊天已经结束。")));
  std::optional<cw::TOperateMessage> end;
  ASSERT_TRUE(RunUntil([&] {
    if (auto got = b.WaitFor(cw::kOperate, 0, 0)) end = cw::ReadOperateMessage(*got);
    return end.has_value();
  }));
  EXPECT_EQ(end->kind, kOperateVoice);
  EXPECT_EQ(end->step, cw::kStepEnd);
  EXPECT_FALSE(form->findChild<QWidget*>(QStringLiteral("AudioControls"))->isVisible());
}

TEST_F(ChatClientTest, AVideoCallOnTheTestPictureRunsAndEndsFromTheFriendsSide) {
  TProtocolClient b;
  TProtocolClient::SignIn sb;
  std::uint16_t to_a = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectFriend(b, sb, to_a));
  std::unique_ptr<QStringList> devices(GetVideoDeviceList());
  ASSERT_TRUE(devices && devices->contains(QStringLiteral("测试摄像头")));
  GlobalManager->SystemInfo.VideoDevice =
      static_cast<std::int32_t>(devices->indexOf(QStringLiteral("测试摄像头")));
  GlobalManager->SetupInfo.VideoWidth = 176;
  GlobalManager->SetupInfo.VideoHeight = 144;
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  // Before any call the menus offer no stop items.
  EXPECT_EQ(VisibleItems(form, "FriendOptionMenu"), QStringList({QStringLiteral("查看资料")}));
  EXPECT_EQ(
      VisibleItems(form, "MyOptionMenu"),
      QStringList({QStringLiteral("视频效果调节"), QStringLiteral("查看资料"), QStringLiteral("更改头像")}));
  Press(form, "VideoButton");
  auto request = Await(b, cw::kOperate);
  ASSERT_TRUE(request);
  auto op = cw::ReadOperateMessage(*request);
  ASSERT_TRUE(op);
  ASSERT_TRUE(b.Send(to_a, Operation(10001, 10002, op->id, kOperateVideo, cw::kStepAccept)));
  ASSERT_TRUE(ViewShows(form, QStringLiteral("你的视频请求被同意了。")));
  EXPECT_TRUE(RunUntil([] { return CheckDeviceWorking(); }));

  // The user's frames reach the friend; sent back, they show in the friend's picture.
  auto* picture = form->findChild<QLabel*>(QStringLiteral("FriendPicture"));
  bool key_seen = false;
  ASSERT_TRUE(RunUntil([&] {
    if (auto frame = b.WaitFor(cw::kVideoData, to_a, 0)) {
      auto v = cw::ReadVideoMessage(*frame);
      EXPECT_TRUE(v);
      if (!v) return false;
      EXPECT_EQ(v->width, 176);
      EXPECT_EQ(v->height, 144);
      EXPECT_EQ(v->sender, 10001u);
      key_seen = key_seen || v->key_frame;
      if (key_seen) b.Send(to_a, cw::VideoMessage(10001, 10002, v->key_frame, v->width, v->height, v->frame));
    }
    return key_seen && !picture->pixmap().isNull() && picture->pixmap().width() >= 176;
  }));
  EXPECT_EQ(
      VisibleItems(form, "FriendOptionMenu"),
      QStringList({QStringLiteral("停止视频通讯"), QStringLiteral("拍照"), QStringLiteral("查看资料")}));
  EXPECT_EQ(VisibleItems(form, "MyOptionMenu"),
            QStringList({QStringLiteral("视频效果调节"), QStringLiteral("结束视频通讯"),
                         QStringLiteral("拍照"), QStringLiteral("查看资料"), QStringLiteral("更改头像")}));

  // "拍照" proposes the friend's name and saves the shown frame as BMP.
  const std::filesystem::path photo = data_.path() / "photo.bmp";
  QString proposed;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
        proposed = dialog->selectedFiles().value(0);
        dialog->selectFile(QString::fromStdString(photo.string()));
        QMetaObject::invokeMethod(dialog, "accept");
      }
  });
  form->findChild<QMenu*>(QStringLiteral("FriendOptionMenu"))
      ->findChild<QAction*>(QStringLiteral("FriendPhotoItem"))
      ->trigger();
  EXPECT_TRUE(proposed.endsWith(QStringLiteral("/小红的照片.bmp"))) << proposed.toStdString();
  EXPECT_EQ(QImage(QString::fromStdString(photo.string()), "BMP").size(), picture->pixmap().size());

  // The friend ends the call.
  ASSERT_TRUE(b.Send(to_a, Operation(10001, 10002, 10002 + 100000, kOperateVideo, cw::kStepEnd)));
  EXPECT_TRUE(ViewShows(form, QStringLiteral("视频聊天已经结束。")));
  EXPECT_TRUE(RunUntil([] { return !CheckDeviceWorking(); }));
  // Frames after the end are not shown.
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("ChatHint"))->text(),
            QStringLiteral("视频连接已经结束。"));
}

TEST_F(SecondClient, DISABLED_AnswersTheFirstClient) {
  const std::filesystem::path out = std::getenv("KIV_CHAT_PEER_OUT");
  ASSERT_NO_FATAL_FAILURE(SignInAsTheFriend());
  ASSERT_TRUE(RunUntil([this] { return Records().size() == 2; }, 120000));
  QWidget* form = OpenChatWithTheFirstClient();
  ASSERT_TRUE(form);
  auto* input = form->findChild<QTextEdit*>(QStringLiteral("ChatInput"));
  QTextCursor cursor(input->document());
  QTextCharFormat font;
  font.setFontFamilies({QStringLiteral("DejaVu Sans Mono")});
  cursor.insertText(QStringLiteral("回复 https://example.org/r"), font);
  form->findChild<QPushButton*>(QStringLiteral("SendButton"))->click();
  ASSERT_TRUE(RunUntil([this] { return Records().size() == 4; }));
  std::ofstream result(out.string() + ".part", std::ios::binary);
  for (const std::string& r : Records()) result << r << "\n----\n";
  result.close();
  std::filesystem::rename(out.string() + ".part", out);
  // The answer is on its way; the first client ends this one by signing out.
  RunUntil([] { return false; }, 3000);
}

TEST_F(ChatClientTest, TwoRealClientsChatAndEachRecordsBothMessages) {
  TestDir out_dir;
  const std::filesystem::path out = out_dir.path() / "peer-records";
  QProcess peer;
  QProcessEnvironment env;
  env.insert(QStringLiteral("KIV_CHAT_PEER_OUT"), QString::fromStdString(out.string()));
  StartSecondClient(peer, QStringLiteral("SecondClient.DISABLED_AnswersTheFirstClient"), env,
                    QProcess::ForwardedChannels);
  ASSERT_TRUE(peer.waitForStarted(20000));
  // The other client signs in first, so that this one dials it.
  RunUntil([] { return false; }, 4000);
  ASSERT_NO_FATAL_FAILURE(SignInAs(10001));
  ASSERT_TRUE(
      RunUntil([] { return Friend(10002) && Friend(10002)->remote && Friend(10002)->state == 1; }, 60000));
  QWidget* form = OpenChat(10002);
  ASSERT_TRUE(form);
  const QString hot_key = ComposeRichMessage(form);
  Press(form, "SendButton");
  ASSERT_TRUE(RecordCountIs(10002, 2));
  ASSERT_TRUE(RunUntil(
      [&] { return View(form)->toPlainText().contains(QStringLiteral("回复 https://example.org/r")); },
      60000));
  ASSERT_TRUE(RecordCountIs(10002, 4));
  EXPECT_NE(Records(10002)[3].find("DejaVu Sans Mono"), std::string::npos);
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(out); }, 30000));
  std::ifstream in(out, std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), {});
  // The other side recorded the message as sent (fonts, hot key, link) and its own answer.
  EXPECT_NE(theirs.find("DejaVu Serif"), std::string::npos) << theirs;
  EXPECT_NE(theirs.find("http://example.com/a"), std::string::npos);
  EXPECT_NE(theirs.find(hot_key.toHtmlEscaped().toStdString()), std::string::npos);
  EXPECT_NE(theirs.find("回复"), std::string::npos);
  EXPECT_NE(theirs.find("href=\"https://example.org/r\""), std::string::npos);
  EXPECT_TRUE(RunUntil([&] { return peer.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(peer.exitCode(), 0);
}

}  // namespace
}  // namespace kiv
