// The room manager against a scripted room server and data server over the real transport:
// entering and its refusals, the password question, the member list, arrivals and departures,
// member states, room changes and settings, trust, reconnection and the stop sequence.
#include <QDateTime>
#include <QLabel>
#include <QTreeWidget>

#include "base/machine_id.h"
#include "base/text_checks.h"
#include "protocol/local/room_lobby.h"
#include "room_fixture.h"

namespace kiv {
namespace {

using room::TPane;

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Hex of a text, as the stand-in lobby writes data down.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_F(RoomTest, EntersBothServersAndListsTheMembers) {
  Enter(2, 0, {Entry(10002, "小 明", 2), Entry(10003, "隐身", 0, 4)});
  // The enter request to the room server: the room, me, no password, the credential pair.
  ASSERT_TRUE(room_.Got(rw::kEnter));
  const std::optional<lw::TEnter> enter = lw::ReadEnter(room_.Received(rw::kEnter).front());
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->room, kRoomId);
  EXPECT_EQ(enter->user, kMe);
  EXPECT_EQ(enter->nickname, "我");
  EXPECT_EQ(enter->password, "");
  EXPECT_EQ(enter->password_digest, MD5("kivora", 2));
  EXPECT_EQ(enter->machine_digest, MD5(NBGetFirstMac(), 1));
  // Admitted: the second enter goes to the data server; the lobby gets its caption.
  ASSERT_TRUE(data_.Got(rw::kEnter));
  EXPECT_EQ(lw::ReadEnter(data_.Received(rw::kEnter).front())->room, kRoomId);
  ASSERT_TRUE(LobbyGot("70046 " + Hex("聊天室大厅 ->测试房间[5001]") + "00"));
  EXPECT_EQ(GlobalManager->RoomServer, M().Servers().Handle(room::TServer::kRoom));
  EXPECT_NE(GlobalManager->RoomServer, 0);
  ASSERT_TRUE(M().Room());
  EXPECT_EQ(M().Room()->RoomName.Text(), "测试房间");
  EXPECT_EQ(+M().Room()->MasterCode, 10003u);
  // Nicknames lose their blanks; a hidden member is a member but is never listed.
  EXPECT_EQ(Member(10002)->nickname.str(), "小明");
  EXPECT_EQ(Member(10002)->role, rw::kRoleOwner);
  ASSERT_NE(Member(10003), nullptr);
  EXPECT_EQ(Form()->MemberList()->topLevelItemCount(), 2);
  EXPECT_EQ(Form()->Row(10003), nullptr);
  EXPECT_TRUE(Form()->isVisible());
  EXPECT_TRUE(RunUntil([] { return GlobalManager->HintForm() == nullptr; }));
  // A list that names known members again adds none of them twice.
  room_.Send(rw::BuildMemberList({{Entry(10002, "小明", 2), Entry(10004, "新人")}}));
  ASSERT_TRUE(RunUntil([&] { return Member(10004) != nullptr; }));
  EXPECT_EQ(M().Members().size(), 4u);
  EXPECT_EQ(Form()->MemberList()->topLevelItemCount(), 3);
}

TEST_F(RoomTest, RefusedEnterTellsWhyAndStops) {
  struct Case {
    std::uint8_t result;
    const char* text;
  };
  for (const Case& c : {Case{3, "聊天室进入密码错误。"}, Case{4, "处理用户数据时发生错误。"},
                        Case{5, "聊天室已经关闭。"}, Case{6, "你已经被聊天室管理员列入黑名单。"}}) {
    SCOPED_TRACE(c.text);
    stops_ = 0;
    room_.SetReply(RoomReply(2, c.result));
    Start().ConnectServer(HandOver());
    ASSERT_TRUE(MessageShown(c.text));
    ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
    EXPECT_TRUE(data_.Received(rw::kEnter).empty());
    ClearMessages();
  }
}

TEST_F(RoomTest, FullRoomOffersTheUpgrade) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    stops_ = 0;
    host_codes_.clear();
    room_.SetReply(RoomReply(2, 2));
    QString asked;
    AnswerQuestion(yes, &asked);
    Start().ConnectServer(HandOver());
    ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
    EXPECT_EQ(asked.toStdString(), "聊天室已经满员，升级到会员用户即可进入满人聊天室，是否升级？");
    EXPECT_EQ(std::count(host_codes_.begin(), host_codes_.end(), kMsgOpenMallPage), yes ? 1 : 0);
  }
}

TEST_F(RoomTest, UnknownEnterResultIsIgnored) {
  room_.SetReply(RoomReply(2, 9));
  Start().ConnectServer(HandOver());
  ASSERT_TRUE(room_.Got(rw::kEnter));
  room_.Send(rw::BuildEnterReply(RoomReply()));
  room_.Send(rw::BuildMemberList({{Entry(kMe, "我")}}));
  ASSERT_TRUE(RunUntil([&] { return M().Me() != nullptr; }));
  EXPECT_EQ(stops_, 0);
}

TEST_F(RoomTest, PasswordIsAskedWhenTheRoomHasOne) {
  room_.SetMembers({Entry(kMe, "我")});
  QString title, prompt;
  AnswerText(QStringLiteral("secret"), true, &title, &prompt);
  Start().ConnectServer(HandOver(1));
  ASSERT_TRUE(room_.Got(rw::kEnter));
  EXPECT_EQ(title.toStdString(), "密码");
  EXPECT_EQ(prompt.toStdString(), "请输入进入聊天室密码");
  EXPECT_EQ(lw::ReadEnter(room_.Received(rw::kEnter).front())->password, "secret");
  // The data server's enter carries no password.
  ASSERT_TRUE(data_.Got(rw::kEnter));
  EXPECT_EQ(lw::ReadEnter(data_.Received(rw::kEnter).front())->password, "");
}

TEST_F(RoomTest, CancelledPasswordSendsNothingAndStops) {
  AnswerText(QString(), false);
  Start().ConnectServer(HandOver(1));
  ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
  EXPECT_TRUE(room_.Received(rw::kEnter).empty());
  EXPECT_TRUE(data_.Received(rw::kEnter).empty());
}

TEST_F(RoomTest, UnreachableServerStopsThePlugin) {
  // A port nobody answers on: a scripted server's, once it has gone.
  auto gone = std::make_unique<TScriptedRoom>(false);
  const WireAddress dead = gone->Address();
  gone.reset();
  room::TRoomOptions options = FastOptions();
  options.connect_timeout_ms = 300;
  for (const bool room_server : {true, false}) {
    SCOPED_TRACE(room_server);
    stops_ = 0;
    TChatRoomServerInfo info = HandOver();
    if (room_server) {
      info.ServerPort = dead.port;
    } else {
      info.SecondServerPort = dead.port;
    }
    Start(options).ConnectServer(info);
    ASSERT_TRUE(MessageShown(room_server ? "无法连接到聊天室服务器。" : "无法连接到聊天室数据服务器。"));
    ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
    ClearMessages();
  }
}

TEST_F(RoomTest, ArrivalsAndDeparturesWithTheirNotices) {
  Enter(2, 0, {Entry(10002, "老王")});
  struct Case {
    const char* what;
    Bytes message;
    bool quiet;            // "屏蔽进出信息"
    const char* notice;    // the public pane's new line, or null for none
    std::uint32_t member;  // the member concerned
    bool member_after;     // whether it is a member afterwards
  };
  const std::vector<Case> cases = {
      {"arrival", Arrival(Entry(10005, "小李"), true, 1), false, "天空一声巨响，小李[10005]华丽登场...",
       10005, true},
      {"phrase out of range", Arrival(Entry(10006, "小赵"), true, 77), false, "小赵[10006]进入聊天室...",
       10006, true},
      {"hidden arrival", Arrival(Entry(10007, "隐身", 0, 4)), false, nullptr, 10007, true},
      {"quiet arrival", Arrival(Entry(10008, "安静")), true, nullptr, 10008, true},
      {"departure", Arrival(Entry(10005, "小李"), false), false, "小李[10005]离开聊天室。", 10005, false},
      {"hidden departure", Arrival(Entry(10007, "隐身", 0, 4), false), false, nullptr, 10007, false},
      {"quiet departure", Arrival(Entry(10008, "安静"), false), true, nullptr, 10008, false},
      {"my own departure", Arrival(Entry(kMe, "我"), false), false, nullptr, kMe, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalManager->SetupInfo.RoomHideEnterLeave = c.quiet ? 1 : 0;
    const int before = Lines(TPane::kPublic).size();
    room_.Send(c.message);
    Barrier();
    EXPECT_EQ(Member(c.member) != nullptr, c.member_after);
    const QStringList lines = Lines(TPane::kPublic);
    if (c.notice) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.last().toStdString(), c.notice);
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
  // An arrival of a member already present changes nothing.
  room_.Send(Arrival(Entry(10002, "改名"), true, 2));
  Barrier();
  EXPECT_EQ(Member(10002)->nickname.str(), "老王");
}

// Member states from three points of view: I am the target, I am an administrator watching, I am a
// member watching. The operator 10002 is the owner; the other member 10004.
TEST_F(RoomTest, MemberStatesAndTheirNotices) {
  struct Case {
    const char* what;
    std::uint8_t my_role;
    std::uint32_t op, target;
    TStateKind kind;
    std::uint8_t value;
    TPane pane;
    const char* notice;
    std::optional<Bytes> before = std::nullopt;  // a state the case starts from
  };
  const std::vector<Case> cases = {
      {"text ban on me", 0, 10002, kMe, TStateKind::kTextBan, 1, TPane::kPrivate, "你被管理员禁止文字聊天。"},
      {"text ban lifted on me", 0, 10002, kMe, TStateKind::kTextBan, 0, TPane::kPrivate,
       "你被管理员恢复文字聊天。"},
      {"audio ban, manager sees", 1, 10002, 10004, TStateKind::kAudioBan, 1, TPane::kPublic,
       "其他[10004]被管理员室主[10002]禁止音频聊天。"},
      {"audio ban, member sees", 0, 10002, 10004, TStateKind::kAudioBan, 1, TPane::kPublic,
       "其他[10004]被管理员禁止音频聊天。"},
      {"video ban lifted, manager sees", 1, 10002, 10004, TStateKind::kVideoBan, 0, TPane::kPublic,
       "其他[10004]被管理员室主[10002]恢复视频聊天。"},
      {"video ban on me", 1, 10002, kMe, TStateKind::kVideoBan, 1, TPane::kPrivate,
       "你被管理员禁止视频聊天。"},
      {"I ask to speak", 0, kMe, kMe, TStateKind::kMicrophone, 1, TPane::kPrivate, "你申请了发言。"},
      {"I am let speak", 0, 10002, kMe, TStateKind::kMicrophone, 1, TPane::kPrivate, "你被允许发言。"},
      {"another asks, manager sees", 1, 10004, 10004, TStateKind::kMicrophone, 1, TPane::kPublic,
       "其他[10004]申请了发言。"},
      {"another is let speak, manager sees", 1, 10002, 10004, TStateKind::kMicrophone, 1, TPane::kPublic,
       "其他[10004]被管理员室主[10002]允许了发言。"},
      {"another is let speak, member sees", 0, 10002, 10004, TStateKind::kMicrophone, 1, TPane::kPublic,
       "其他[10004]申请了发言。"},
      {"temporary administrator", 0, 10002, 10004, TStateKind::kTemporaryManager, 1, TPane::kPublic,
       "用户其他[10004]被室主[10002]升级为临时管理员。"},
      {"kicked, manager sees", 1, 10002, 10004, TStateKind::kKick, 1, TPane::kPublic,
       "用户其他[10004]被室主[10002]踢出房间。"},
      {"kicked, member sees", 0, 10002, 10004, TStateKind::kKick, 1, TPane::kPublic,
       "用户其他[10004]被踢出房间。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Enter(2, c.my_role, {Entry(10002, "室主", rw::kRoleOwner), Entry(10004, "其他")});
    if (c.before) room_.Send(*c.before);
    room_.Send(State(c.op, c.target, c.kind, c.value));
    ASSERT_TRUE(LineShown(c.pane, c.notice));
    Stop();
  }
}

TEST_F(RoomTest, MicrophoneGivenAndTakenBack) {
  Enter(2, 1, {Entry(10002, "室主", rw::kRoleOwner), Entry(10004, "其他")});
  room_.Send(State(10004, 10004, TStateKind::kQueue, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(10004)->in_queue; }));
  EXPECT_EQ(M().Queue(), std::vector<std::uint32_t>{10004});
  // The administrator lets the first of the queue speak: a display, the queue left.
  room_.Send(State(10002, 10004, TStateKind::kMicrophone, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(10004)->speaking; }));
  EXPECT_FALSE(Member(10004)->in_queue);
  EXPECT_TRUE(M().Queue().empty());
  EXPECT_EQ(Member(10004)->display, 1);
  room_.Send(State(10004, 10004, TStateKind::kVideo, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(10004)->video_on; }));
  // Taken back by the owner: video off, display free.
  room_.Send(State(10002, 10004, TStateKind::kMicrophone, 0));
  ASSERT_TRUE(LineShown(TPane::kPublic, "其他[10004]被管理员室主[10002]取消了发言。"));
  EXPECT_FALSE(Member(10004)->speaking);
  EXPECT_FALSE(Member(10004)->video_on);
  EXPECT_EQ(Member(10004)->display, 0);
  EXPECT_EQ(M().Displays(), (std::vector<std::uint32_t>{0, 0}));
  // A member who never spoke giving the microphone up: only its flags, no notice.
  const int before = Lines(TPane::kPublic).size();
  room_.Send(State(10004, 10004, TStateKind::kMicrophone, 0));
  Barrier();
  EXPECT_EQ(Lines(TPane::kPublic).size(), before);
}

TEST_F(RoomTest, NoFreeDisplayMeansNoMicrophone) {
  Enter(2, 0, {Entry(10002, "一"), Entry(10004, "二"), Entry(10005, "三")});
  room_.Send(State(10002, 10002, TStateKind::kMicrophone, 1));
  room_.Send(State(10004, 10004, TStateKind::kMicrophone, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(10004)->speaking; }));
  const int before = Lines(TPane::kPublic).size();
  room_.Send(State(10005, 10005, TStateKind::kMicrophone, 1));
  Barrier();
  EXPECT_FALSE(Member(10005)->speaking);
  EXPECT_EQ(Member(10005)->display, 0);
  EXPECT_EQ(Lines(TPane::kPublic).size(), before);
}

TEST_F(RoomTest, MyQueuePlaceAndMicrophone) {
  Enter(2, 0, {Entry(10002, "室主", rw::kRoleOwner)});
  EXPECT_EQ(Form()->SpeakButton()->text().toStdString(), " 申请发言");
  // A member without the automatic-speak permission joins the queue.
  M().RequestSpeak();
  ASSERT_TRUE(RunUntil([&] { return room_.LastState().has_value(); }));
  EXPECT_EQ(room_.LastState()->kind, static_cast<std::uint8_t>(TStateKind::kQueue));
  EXPECT_EQ(room_.LastState()->value, 1);
  EXPECT_EQ(room_.LastState()->operator_code, kMe);
  EXPECT_EQ(room_.LastState()->target, kMe);
  EXPECT_EQ(room_.LastState()->password_digest, MD5("kivora", 2));
  room_.Send(State(kMe, kMe, TStateKind::kQueue, 1));
  ASSERT_TRUE(RunUntil([&] { return Form()->SpeakButton()->text().toStdString() == " 取消发言"; }));
  // Pressed again: the queue place is given up.
  M().RequestSpeak();
  ASSERT_TRUE(room_.Got(rw::kMemberState, 2));
  EXPECT_EQ(room_.LastState()->kind, static_cast<std::uint8_t>(TStateKind::kQueue));
  EXPECT_EQ(room_.LastState()->value, 0);
  room_.Send(State(10002, kMe, TStateKind::kMicrophone, 1));
  ASSERT_TRUE(RunUntil([&] { return M().Media().OwnMicrophoneOpen(); }));
  EXPECT_TRUE(Member(kMe)->speaking);
  EXPECT_EQ(Form()->SpeakButton()->text().toStdString(), " 取消发言");
  // Banned from audio while speaking: the microphone is given back.
  room_.Send(State(10002, kMe, TStateKind::kAudioBan, 1));
  ASSERT_TRUE(room_.Got(rw::kMemberState, 3));
  EXPECT_EQ(room_.LastState()->kind, static_cast<std::uint8_t>(TStateKind::kMicrophone));
  EXPECT_EQ(room_.LastState()->value, 0);
  room_.Send(State(kMe, kMe, TStateKind::kMicrophone, 0));
  ASSERT_TRUE(LineShown(TPane::kPrivate, "你取消了发言。"));
  EXPECT_FALSE(M().Media().OwnMicrophoneOpen());
  EXPECT_EQ(Form()->SpeakButton()->text().toStdString(), " 申请发言");
  M().RequestSpeak();
  ASSERT_TRUE(MessageShown("你已经被管理员禁止发言。"));
}

TEST_F(RoomTest, VideoBanSwitchesMyVideoOff) {
  Enter(2, 0, {Entry(10002, "室主", rw::kRoleOwner)});
  room_.Send(State(kMe, kMe, TStateKind::kMicrophone, 1));
  room_.Send(State(kMe, kMe, TStateKind::kVideo, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(kMe)->video_on; }));
  room_.Send(State(10002, kMe, TStateKind::kVideoBan, 1));
  ASSERT_TRUE(room_.Got(rw::kMemberState));
  EXPECT_EQ(room_.LastState()->kind, static_cast<std::uint8_t>(TStateKind::kVideo));
  EXPECT_EQ(room_.LastState()->value, 0);
  EXPECT_TRUE(Member(kMe)->video_banned);
  // The microphone stays; the server's answer switches the video flag off.
  room_.Send(State(kMe, kMe, TStateKind::kVideo, 0));
  ASSERT_TRUE(RunUntil([&] { return !Member(kMe)->video_on; }));
  EXPECT_TRUE(Member(kMe)->speaking);
  EXPECT_EQ(room_.Received(rw::kMemberState).size(), 1u);
}

TEST_F(RoomTest, SpeakButtonRefusals) {
  Enter(9);
  M().RequestSpeak();
  ASSERT_TRUE(MessageShown("本聊天室不允许申请发言。"));
  Stop();
  ClearMessages();
  // A small room whose speakers are all taken (the room allows two).
  Enter(1, 0, {Entry(10002, "一"), Entry(10004, "二")});
  room_.Send(State(10002, 10002, TStateKind::kMicrophone, 1));
  room_.Send(State(10004, 10004, TStateKind::kMicrophone, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(10004)->speaking; }));
  M().RequestSpeak();
  ASSERT_TRUE(MessageShown("超出最大允许发言数。"));
  EXPECT_FALSE(room_.LastState().has_value());
}

TEST_F(RoomTest, KickedOutLeavesTheRoom) {
  Enter(2, 0, {Entry(10002, "室主", rw::kRoleOwner)});
  room_.Send(State(10002, kMe, TStateKind::kKick, 1));
  ASSERT_TRUE(MessageShown("你已经被管理员踢出房间。"));
  // The room server closes the connection: a kicked member does not come back.
  room_.Server().Disconnect(room_.Client());
  ASSERT_TRUE(LobbyGot("70037 "));
  ASSERT_TRUE(RunUntil([&] { return stops_ == 1; }));
  // The lobby got the room record.
  for (const std::string& line : LobbyLog()) {
    if (line.rfind("70037 ", 0) == 0) {
      EXPECT_EQ(line.size(), 6 + 2 * sizeof(TRoomInfo));
    }
  }
  // No reconnection was tried.
  EXPECT_EQ(room_.Received(rw::kEnter).size(), 1u);
}

TEST_F(RoomTest, LastManagerLeavingSwitchesMyVideoOff) {
  Enter(2, 0, {Entry(10002, "管理", rw::kRoleManager), Entry(10004, "其他")});
  room_.Send(State(kMe, kMe, TStateKind::kMicrophone, 1));
  room_.Send(State(kMe, kMe, TStateKind::kVideo, 1));
  ASSERT_TRUE(RunUntil([&] { return Member(kMe)->video_on; }));
  room_.Send(Arrival(Entry(10004, "其他"), false));
  room_.Send(Arrival(Entry(10002, "管理", rw::kRoleManager), false));
  ASSERT_TRUE(LineShown(TPane::kPublic, "视频已经自动关闭，因为房间内没有室主或管理。"));
  ASSERT_TRUE(room_.Got(rw::kMemberState));
  EXPECT_EQ(room_.LastState()->kind, static_cast<std::uint8_t>(TStateKind::kVideo));
  EXPECT_EQ(room_.LastState()->value, 0);
  // The microphone stays.
  EXPECT_TRUE(Member(kMe)->speaking);
}

TEST_F(RoomTest, RoomChangesAndSystemMessages) {
  Enter();
  rw::TRoomChanged change{kRoomId, "新名字", 3, "新说明", lw::kRoomClosed, 1};
  room_.Send(rw::BuildRoomChanged(change));
  ASSERT_TRUE(LineShown(TPane::kPrivate, "聊天室被系统管理员警告。"));
  const QStringList lines = Lines(TPane::kPrivate);
  const QStringList expected = {QStringLiteral("聊天室名称被修改。"),
                                QStringLiteral("聊天室最大发言数量被修改。"),
                                QStringLiteral("聊天室说明被修改。"), QStringLiteral("聊天室被关闭。"),
                                QStringLiteral("聊天室被系统管理员警告。")};
  EXPECT_EQ(lines.mid(lines.size() - 5), expected);
  EXPECT_EQ(M().Room()->RoomName.Text(), "新名字");
  EXPECT_EQ(M().Room()->WarningLevel, 1);
  EXPECT_EQ(Form()->findChild<QLabel*>(QStringLiteral("RoomExplain"))->text().toStdString(), "新说明");
  // The same fields again, and another room's change: nothing.
  room_.Send(rw::BuildRoomChanged(change));
  change.room = kRoomId + 1;
  change.name = "别的";
  room_.Send(rw::BuildRoomChanged(change));
  const int before = Lines(TPane::kPrivate).size();
  room_.Send(rw::BuildSystemMessage("服务器维护"));
  ASSERT_TRUE(LineShown(TPane::kPrivate, "【系统消息】: 服务器维护"));
  EXPECT_EQ(Lines(TPane::kPrivate).size(), before + 1);
  EXPECT_EQ(M().Room()->RoomName.Text(), "新名字");
}

TEST_F(RoomTest, RoomSettingsShowWhatChanged) {
  Enter();
  const std::string legal =
      APPNAME +
      "提醒您聊天室行为必须遵守您所在地法律，对违反当地法律的行为，我们将为警方提供证据，"
      "甚至直接警方举报，您使用的真实IP是：127.0.0.1";
  lw::TRoomSetup setup;
  setup.type = 1;
  setup.room = kRoomId;
  setup.welcome = "欢迎<b>光临</b>";
  setup.public_chat = 1;
  setup.background = "http://127.0.0.1/bg.jpg";
  setup.background_mode = 1;
  const int before = Lines(TPane::kPublic).size();
  room_.Send(lw::BuildRoomSetup(setup));
  ASSERT_TRUE(LineShown(TPane::kPublic, "本聊天室允许公屏聊天。"));
  QStringList lines = Lines(TPane::kPublic);
  ASSERT_EQ(lines.size(), before + 3);
  EXPECT_EQ(lines[before].toStdString(), legal);
  EXPECT_EQ(lines[before + 1].toStdString(), "聊天室测试房间[5001]欢迎您的到来：欢迎<b>光临</b>");
  EXPECT_EQ(M().Settings().background, "http://127.0.0.1/bg.jpg");
  // Unchanged settings give the legal notice only; mode 0 keeps the stored background.
  setup.background_mode = 0;
  room_.Send(lw::BuildRoomSetup(setup));
  // A reply to the lobby's request (type 0) and another room's settings are not the room's.
  setup.type = 0;
  setup.public_chat = 0;
  room_.Send(lw::BuildRoomSetup(setup));
  setup.type = 1;
  setup.room = kRoomId + 1;
  room_.Send(lw::BuildRoomSetup(setup));
  Barrier();
  lines = Lines(TPane::kPublic);
  ASSERT_EQ(lines.size(), before + 4);
  EXPECT_EQ(lines.last().toStdString(), legal);
  EXPECT_TRUE(M().Settings().public_chat);
  EXPECT_EQ(M().Settings().background_mode, 1);
}

TEST_F(RoomTest, OwnerIsWarnedBeforeTheRoomExpires) {
  const double now =
      static_cast<double>(QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(QDateTime::currentDateTime())) /
      86400000.0;
  for (const bool owner : {true, false}) {
    SCOPED_TRACE(owner);
    rw::TEnterReply reply = RoomReply();
    reply.owner = owner ? kMe : 10003;
    reply.rent_start = now - 25;
    reply.open_days = 30;  // five days left
    room_.SetReply(reply);
    room_.SetMembers({Entry(kMe, "我")});
    Start().ConnectServer(HandOver());
    ASSERT_TRUE(RunUntil([&] { return M().Me() != nullptr; }));
    Barrier();
    const auto texts = MessageTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "房间快要到期，请您尽快续费"), owner ? 1 : 0);
    Stop();
    ClearMessages();
  }
}

TEST_F(RoomTest, StopTellsTheLobbyAndTheMainProgram) {
  Enter(2, 0, {Entry(10002, "其他")});
  const std::size_t lost = room_.Server().LostCount() + data_.Server().LostCount();
  Stop();
  EXPECT_TRUE(LobbyGot("70045 -"));
  EXPECT_EQ(std::count(host_codes_.begin(), host_codes_.end(), kMsgRequestOwnProfile), 1);
  EXPECT_EQ(GlobalManager->RoomServer, 0);
  // Both servers see the connections end.
  EXPECT_TRUE(RunUntil([&] { return room_.Server().LostCount() + data_.Server().LostCount() == lost + 2; }));
}

// ---- trust ---------------------------------------------------------------------------------------------

// A member's own peer: connects to this client from its own address and says what the test gives it.
class TMemberPeer {
 public:
  WireAddress Address() { return {"127.0.0.1", server_.Port()}; }
  // Connects to the client (its port as the room server saw it), letting the client's events run.
  std::uint16_t Dial(TScriptedServer& room) {
    std::uint16_t client_port = 0;
    for (const TPeerRow& row : room.Engine().Snapshot(false))
      if (row.State != 0) client_port = row.Port;
    std::atomic<std::uint16_t> handle{0};
    std::atomic<bool> done{false};
    std::thread dial([&] {
      handle = server_.Engine().Connect("127.0.0.1", client_port, 3000);
      done = true;
    });
    RunUntil([&] { return done.load(); });
    dial.join();
    handle_ = handle;
    return handle_;
  }
  void Send(const Bytes& message) { server_.Send(handle_, message); }
  // Waits until the client has acknowledged everything sent: it has been delivered in order.
  bool Delivered() {
    return RunUntil([&] { return server_.Engine().GetSendChannelSize(handle_, 0) == 0; });
  }
  TScriptedServer& Server() { return server_; }
  std::uint16_t Handle() const { return handle_; }

 private:
  TScriptedServer server_;
  std::uint16_t handle_ = 0;
};

TEST_F(RoomTest, DirectConnectionsCarryOnlyTheHello) {
  TMemberPeer peer, impostor;
  Enter(2, 0, {Entry(10002, "室主", rw::kRoleOwner, 0, peer.Address()), Entry(10004, "其他")});
  ASSERT_NE(peer.Dial(room_.Server()), 0);
  ASSERT_NE(impostor.Dial(room_.Server()), 0);
  // The member's own hello: its direct connection is known from then on.
  peer.Send(State(10002, kMe, TStateKind::kHello, 0));
  ASSERT_TRUE(RunUntil([&] { return Member(10002)->direct != 0; }));
  const std::int32_t direct = Member(10002)->direct;
  char ip[21] = {};
  std::uint16_t port = 0;
  ASSERT_TRUE(UDPGetRemoteAdd(static_cast<std::uint16_t>(direct), ip, 20, &port));
  EXPECT_EQ(port, peer.Address().port);
  // A kick of me over that connection, and a hello from a connection that is not 10002's; once the
  // client has them, a message of the room server goes behind them.
  peer.Send(State(10002, kMe, TStateKind::kKick, 1));
  impostor.Send(State(10002, kMe, TStateKind::kHello, 0));
  ASSERT_TRUE(peer.Delivered());
  ASSERT_TRUE(impostor.Delivered());
  Barrier();
  EXPECT_EQ(Member(10002)->direct, direct);
  EXPECT_EQ(stops_, 0);
  EXPECT_TRUE(MessageTexts().empty());
  // Room messages from the data server's connection are not the room server's.
  data_.Send(Arrival(Entry(10009, "假的")));
  data_.Send(State(10002, 10004, TStateKind::kTextBan, 1));
  ASSERT_TRUE(RunUntil([&] { return data_.Server().Engine().GetSendChannelSize(data_.Client(), 0) == 0; }));
  Barrier();
  EXPECT_EQ(Member(10009), nullptr);
  EXPECT_FALSE(Member(10004)->text_banned);
  // The direct connection ends: its handle names nobody any more.
  peer.Server().Disconnect(peer.Handle());
  EXPECT_TRUE(RunUntil([&] { return Member(10002)->direct == 0; }));
  // The client ends its connections while the peers of this test are there to answer.
  Stop();
  UDPStop();
}

TEST_F(RoomTest, SmallRoomsConnectToEveryMember) {
  TMemberPeer listed, arriving;
  Enter(1, 0, {Entry(10002, "一", 0, 0, listed.Address())});
  // The listed member gets one hello on a connection of its own.
  ASSERT_TRUE(RunUntil([&] { return listed.Server().Messages(rw::kMemberState).size() == 1; }));
  const std::optional<rw::TMemberState> hello =
      rw::ReadMemberState(listed.Server().Messages(rw::kMemberState)[0].data);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, static_cast<std::uint8_t>(TStateKind::kHello));
  EXPECT_EQ(hello->operator_code, kMe);
  EXPECT_EQ(hello->target, 10002u);
  EXPECT_EQ(hello->room, kRoomId);
  ASSERT_TRUE(RunUntil([&] { return Member(10002)->direct != 0; }));
  // Every member of a small room has a display of its own.
  EXPECT_EQ(Member(kMe)->display, 1);
  EXPECT_EQ(Member(10002)->display, 2);
  room_.Send(Arrival(Entry(10004, "二", 0, 0, arriving.Address())));
  ASSERT_TRUE(RunUntil([&] { return arriving.Server().Messages(rw::kMemberState).size() == 1; }));
  EXPECT_EQ(Member(10004)->display, 3);
  // The client ends its connections while the peers of this test are there to answer.
  Stop();
  UDPStop();
}

// ---- reconnection ------------------------------------------------------------------------------------

TEST_F(RoomTest, LostRoomServerIsReconnectedAndTheListFillsAgain) {
  Enter(2, 0, {Entry(10002, "其他")});
  room_.Server().Disconnect(room_.Client());
  ASSERT_TRUE(LineShown(TPane::kPublic, "系统提示：和聊天室服务端已经断开连接，正在自动重新连接。"));
  ASSERT_TRUE(room_.Got(rw::kEnter, 2));
  ASSERT_TRUE(LineShown(TPane::kPublic, "系统提示：已经自动重连到聊天室服务端。"));
  ASSERT_TRUE(RunUntil([&] { return M().Members().size() == 2; }));
  EXPECT_EQ(Form()->MemberList()->topLevelItemCount(), 2);
  EXPECT_EQ(GlobalManager->RoomServer, M().Servers().Handle(room::TServer::kRoom));
  // A lost data server keeps the members and enters there again.
  const std::size_t data_enters = data_.Received(rw::kEnter).size();
  data_.Server().Disconnect(data_.Client());
  ASSERT_TRUE(LineShown(TPane::kPublic, "系统提示：已经自动重连到聊天室数据服务端。"));
  ASSERT_TRUE(data_.Got(rw::kEnter, data_enters + 1));
  EXPECT_EQ(M().Members().size(), 2u);
}

TEST_F(RoomTest, EnteringAgainAtOnceTakesANewConnection) {
  Enter(2, 0, {Entry(10002, "其他")});
  // Left and entered again before the old connections have ended; once they have, the new ones stand.
  Stop();
  Enter(2, 0, {Entry(10002, "其他")});
  ASSERT_TRUE(RunUntil([&] { return room_.Server().LostCount() == 1 && data_.Server().LostCount() == 1; }));
  Barrier();
  EXPECT_EQ(room_.Received(rw::kEnter).size(), 2u);
  EXPECT_EQ(data_.Received(rw::kEnter).size(), 2u);
  EXPECT_FALSE(Lines(TPane::kPublic).join(QString()).contains(QStringLiteral("断开连接")));
}

TEST_F(RoomTest, MembersAreClearedWhileTheRoomServerIsAway) {
  Enter(2, 0, {Entry(10002, "其他")});
  room_.SetReply(RoomReply(2, 9));  // the room server stays silent on the next enter
  room_.Server().Disconnect(room_.Client());
  ASSERT_TRUE(room_.Got(rw::kEnter, 2));
  EXPECT_TRUE(M().Members().Members().empty());
  EXPECT_EQ(Form()->MemberList()->topLevelItemCount(), 0);
}

TEST_F(RoomTest, RoomMovesAfterThreeFailedReconnections) {
  TScriptedServer lobby;
  GlobalManager->ChatRoomServerIP = "127.0.0.1";
  GlobalManager->ChatRoomServerPort = lobby.Port();
  auto first = std::make_unique<TScriptedRoom>(true);
  auto first_data = std::make_unique<TScriptedRoom>(false);
  first->SetMembers({Entry(kMe, "我"), Entry(10002, "其他")});
  room::TRoomOptions options = FastOptions();
  options.connect_timeout_ms = 300;
  Start(options);
  TChatRoomServerInfo info = HandOver();
  info.ServerPort = first->Address().port;
  info.SecondServerPort = first_data->Address().port;
  M().ConnectServer(info);
  ASSERT_TRUE(RunUntil([&] { return M().Members().size() == 2; }));
  // The room's node goes away; the room now lives on the fixture's servers.
  room_.SetMembers({Entry(kMe, "我"), Entry(10002, "其他"), Entry(10004, "第三")});
  lobby.SetHandler([&](TScriptedServer& server, std::uint16_t handle, const Bytes& message) {
    if (LoadU32(message.data()) != lw::kEnter) return;
    lw::TEnterReply reply;
    reply.type = lw::enter_reply::kFromLobby;
    reply.room = kRoomId;
    reply.server = room_.Address();
    reply.second_server = data_.Address();
    server.Send(handle, lw::BuildEnterReply(reply));
  });
  // Stopping a peer waits for the client to answer its disconnect: the client's events run meanwhile.
  std::atomic<bool> gone{false};
  std::thread stop([&] {
    first.reset();
    first_data.reset();
    gone = true;
  });
  RunUntil([&] { return gone.load(); });
  stop.join();
  ASSERT_TRUE(LineShown(TPane::kPublic, "系统提示：无法自动重连到聊天室服务端，5秒后将自动重连。"));
  ASSERT_TRUE(RunUntil([&] { return !lobby.Messages(lw::kEnter).empty(); }));
  const std::optional<lw::TEnter> asked = lw::ReadEnter(lobby.Messages(lw::kEnter).front().data);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->room, kRoomId);
  EXPECT_EQ(asked->user, kMe);
  // Three failures came before the question.
  EXPECT_GE(Lines(TPane::kPublic).filter(QStringLiteral("无法自动重连到")).size(), 3);
  ASSERT_TRUE(RunUntil([&] { return M().Members().size() == 3; }));
  EXPECT_TRUE(data_.Got(rw::kEnter));
  EXPECT_EQ(M().Servers().Address(room::TServer::kRoom), room_.Address());
  EXPECT_EQ(M().Servers().Address(room::TServer::kData), data_.Address());
  // The client ends its connections while the peers of this test are there to answer.
  Stop();
  UDPStop();
}

}  // namespace
}  // namespace kiv
