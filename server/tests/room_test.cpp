// The room and data roles against the real server in process: an owner, an administrator and a
// member of a room of kind 2 as real protocol clients over loopback, each on one socket as the room
// plug-in is, entering through the lobby.
#include <gtest/gtest.h>

#include <ctime>

#include "lobby_rules.h"
#include "room_fixture.h"
#include "server_fixture.h"

namespace kiv::server {
namespace {

using TKind = rw::TStateKind;

// The demo rooms of 10003 (--seed-demo): 1002 "欢乐大厅" is of kind 2 (two microphones), 1004 of kind 6.
constexpr std::uint32_t kHall = 1002, kSongRoom = 1004;
constexpr std::uint32_t kOwner = 10003, kManager = 10002, kMember = 10001;

class RoomTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    MakeManager();
  }
  void MakeManager() {
    auto owner = JoinRoomLobby(Login(), kOwner);
    auto added = owner->Collect(lw::kAddManager, kHall, kManager);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->result, 0);
  }
  std::unique_ptr<TRoomUser> Join(std::uint32_t code) { return JoinRoomLobby(Login(), code); }
  // A user of type 0 (no permission to pass a full, closed or locked room, nor to speak at once).
  std::uint32_t PlainUser(std::uint32_t code) {
    EXPECT_EQ(server_->Admin({"add-user", std::to_string(code), kDemoPassword, "普通用户"}),
              "added " + std::to_string(code) + "\n");
    return code;
  }
  // The owner, the administrator and the member inside the hall, in that order, each having seen the
  // arrivals of those after it.
  struct TThree {
    std::unique_ptr<TRoomUser> owner, manager, member;
  };
  TThree AllInside() {
    TThree t{Join(kOwner), Join(kManager), Join(kMember)};
    EXPECT_EQ(t.owner->Inside(kHall).size(), 1u);
    EXPECT_EQ(t.manager->Inside(kHall).size(), 2u);
    EXPECT_EQ(t.member->Inside(kHall).size(), 3u);
    for (TRoomUser* u : {t.owner.get(), t.owner.get(), t.manager.get()})
      EXPECT_TRUE(u->NextArrivalOrDeparture());
    return t;
  }
  bool IsMember(std::uint32_t room, std::uint32_t user) {
    return server_->Rooms().With([&](TRoomSet& set) {
      const TRoom* r = set.Find(room);
      return r && r->Find(user) != nullptr;
    });
  }
  std::uint32_t People(std::uint32_t room) { return server_->LobbyStore().Room(room)->people; }
  std::uint16_t DataBinding(std::uint32_t room, std::uint32_t user) {
    return server_->Rooms().With([&](TRoomSet& set) { return set.DataConnection(room, user); });
  }
};

void ExpectState(const std::optional<rw::TMemberState>& s, TKind kind, std::uint8_t value, std::uint32_t by,
                 std::uint32_t target, const std::string& who) {
  ASSERT_TRUE(s) << who;
  EXPECT_EQ(s->room, kHall) << who;
  EXPECT_EQ(s->kind, static_cast<std::uint8_t>(kind)) << who;
  EXPECT_EQ(s->value, value) << who;
  EXPECT_EQ(s->operator_code, by) << who;
  EXPECT_EQ(s->target, target) << who;
}

TEST_F(RoomTest, EnteringShowsTheNewcomerEveryoneAndEveryoneTheNewcomer) {
  auto owner = Join(kOwner);
  auto manager = Join(kManager);
  auto member = Join(kMember);

  ASSERT_TRUE(owner->Locate(kHall));
  EXPECT_EQ(owner->room_server.port, server_->RoomPort());
  auto reply = owner->EnterRoom(kHall);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  EXPECT_EQ(reply->room, kHall);
  EXPECT_EQ(reply->name, "欢乐大厅");
  EXPECT_EQ(reply->room_kind, 2);
  EXPECT_EQ(reply->max_speakers, 2);
  EXPECT_EQ(reply->owner, kOwner);
  EXPECT_EQ(reply->open_flag, lw::kRoomOpen);
  EXPECT_EQ(reply->parking_spaces, 10);
  EXPECT_NEAR(reply->rent_start, lobby::DayCount(std::time(nullptr)), 1.0);
  EXPECT_EQ(reply->open_days, 365);
  std::vector<rw::TMemberEntry> alone = owner->Members();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].user, kOwner);
  EXPECT_EQ(alone[0].nickname, "小刚");
  EXPECT_EQ(alone[0].role, rw::kRoleOwner);
  EXPECT_EQ(alone[0].user_type, 1);
  // The member's own address and port: those of its one socket, as its home session saw them.
  EXPECT_EQ(alone[0].address, (WireAddress{"127.0.0.1", owner->client.LocalPort()}));
  auto settings = owner->client.WaitFor(rw::kRoomSetup, owner->room);
  ASSERT_TRUE(settings);
  auto read = lw::ReadRoomSetup(*settings);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->type, 1);
  EXPECT_EQ(read->room, kHall);
  owner->EnterData(kHall);

  const std::vector<rw::TMemberEntry> two = manager->Inside(kHall);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].user, kOwner);
  EXPECT_EQ(two[1].user, kManager);
  EXPECT_EQ(two[1].role, rw::kRoleManager);
  auto arrived = owner->NextArrivalOrDeparture();
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(arrived->entered);
  EXPECT_EQ(arrived->member.user, kManager);
  EXPECT_EQ(arrived->member.nickname, "小红");
  EXPECT_EQ(arrived->member.role, rw::kRoleManager);
  EXPECT_EQ(arrived->member.address, (WireAddress{"127.0.0.1", manager->client.LocalPort()}));
  EXPECT_LT(arrived->phrase, 40);

  const std::vector<rw::TMemberEntry> three = member->Inside(kHall);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2].user, kMember);
  EXPECT_EQ(three[2].role, rw::kRoleMember);
  for (TRoomUser* u : {owner.get(), manager.get()}) {
    auto a = u->NextArrivalOrDeparture();
    ASSERT_TRUE(a) << u->code;
    EXPECT_TRUE(a->entered);
    EXPECT_EQ(a->member.user, kMember);
  }
  EXPECT_TRUE(Eventually([&] { return People(kHall) == 3u; }));

  // The member leaves: everyone else is told, and the lobby counts two.
  member->client.Disconnect(member->room);
  for (TRoomUser* u : {owner.get(), manager.get()}) {
    auto left = u->NextArrivalOrDeparture();
    ASSERT_TRUE(left) << u->code;
    EXPECT_FALSE(left->entered);
    EXPECT_EQ(left->member.user, kMember);
  }
  owner->Barrier();  // after the departure's own bookkeeping
  EXPECT_EQ(People(kHall), 2u);
  EXPECT_FALSE(IsMember(kHall, kMember));
}

TEST_F(RoomTest, ARoomPasswordLetsInWhoKnowsItOrRunsTheRoom) {
  auto owner = Join(kOwner);
  lw::TRoomDetails hall = owner->List(2, kHall)->details;
  lw::TCreate locked = owner->Modification(hall, hall.open_days);
  locked.password = "芝麻开门";
  ASSERT_EQ(owner->Create(locked)->result, 0);
  auto member = Join(kMember);
  auto manager = Join(kManager);
  const struct {
    TRoomUser* user;
    const char* password;
    std::uint8_t result;
  } cases[] = {
      {member.get(), "", 3}, {member.get(), "芝麻", 3}, {member.get(), "芝麻开门", 0},
      {owner.get(), "", 0},  {manager.get(), "", 0},
  };
  for (const auto& c : cases) {
    if (!c.user->room) {
      ASSERT_TRUE(c.user->Locate(kHall));
    }
    auto reply = c.user->EnterRoom(kHall, c.password);
    ASSERT_TRUE(reply) << c.user->code << " " << c.password;
    EXPECT_EQ(reply->result, c.result) << c.user->code << " " << c.password;
    EXPECT_EQ(IsMember(kHall, c.user->code), c.result == 0) << c.user->code << " " << c.password;
  }
}

// Refused entries, each with the result the room plug-in shows a text for.
TEST_F(RoomTest, RefusedEntriesSayWhy) {
  auto owner = Join(kOwner);
  auto manager = Join(kManager);
  auto plain = Join(PlainUser(20001));
  ASSERT_TRUE(plain->Locate(kHall));
  ILobbyStore& store = server_->LobbyStore();
  // The room is full once someone is in it and it holds one member.
  auto full = [&] {
    store.SetOpenFlag(kHall, lw::kRoomOpen);
    ASSERT_EQ(manager->Inside(kHall).size(), 1u);
    server_->Rooms().With([](TRoomSet& set) { set.Find(kHall)->record.max_members = 1; });
  };
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::uint8_t result;
  } cases[] = {
      {"black-listed", [&] { ASSERT_EQ(manager->Collect(lw::kAddBlack, kHall, 20001)->result, 0); }, 6},
      {"closed",
       [&] {
         ASSERT_EQ(owner->Collect(lw::kRemoveBlack, kHall, 20001)->result, 0);
         store.SetOpenFlag(kHall, lw::kRoomClosed);
       },
       5},
      {"full", full, 2},
      {"frozen", [&] { store.SetFrozen(kHall, true); }, 5},
      {"no such room", [&] { store.SetFrozen(kHall, false); }, 5},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto reply = plain->EnterRoom(std::string(c.what) == "no such room" ? 999999 : kHall);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->result, c.result) << c.what;
    EXPECT_FALSE(IsMember(kHall, 20001)) << c.what;
  }
}

// Requests without the user behind them do nothing: no answer, no member.
TEST_F(RoomTest, AnEntryNeedsTheSignedInUserAndItsPassword) {
  auto member = Join(kMember);
  ASSERT_TRUE(member->Locate(kHall));
  kiv::testing::TProtocolClient stranger;  // signed in nowhere
  const std::uint16_t stranger_room = stranger.Connect(member->room_server);
  ASSERT_NE(stranger_room, 0);
  const struct {
    const char* what;
    kiv::testing::TProtocolClient* client;
    std::uint16_t connection;
    std::uint32_t user;
    std::string password;
  } cases[] = {
      {"no sign-in behind the address", &stranger, stranger_room, kMember, kDemoPassword},
      {"a wrong password", &member->client, member->room, kMember, "wrong"},
      {"another user's code", &member->client, member->room, kManager, kDemoPassword},
  };
  for (const auto& c : cases) {
    const std::uint64_t handled = server_->RoomEndpoint().Router().Counters().handled;
    lw::TEnter m = member->TLobbyRequests::Entry(kHall);
    m.user = c.user;
    m.password_digest = kiv::testing::PasswordDigest(c.password);
    c.client->Send(c.connection, lw::BuildEnter(m));
    ASSERT_TRUE(Eventually([&] { return server_->RoomEndpoint().Router().Counters().handled > handled; }))
        << c.what;
    EXPECT_FALSE(c.client->WaitFor(rw::kEnterReply, c.connection, 0)) << c.what;
    EXPECT_FALSE(IsMember(kHall, c.user)) << c.what;
  }
  // The right pair still enters, and so does a guest, who has no password, by its session alone.
  auto reply = member->EnterRoom(kHall);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  TRoomUser guest;
  kiv::testing::TLoginFields f;
  f.state = proto::login::kStateGuest;
  guest.s = guest.client.SignInVia(Login(), f);
  ASSERT_TRUE(guest.s.ok());
  guest.code = guest.s.user;
  guest.lobby = guest.client.Connect(guest.s.lobby);
  const std::vector<rw::TMemberEntry> with_guest = guest.Inside(kHall);
  ASSERT_EQ(with_guest.size(), 2u);
  EXPECT_EQ(with_guest[1].user, guest.code);
}

TEST_F(RoomTest, MemberStatesAreTheServersAndEveryoneSeesThem) {
  TThree t = AllInside();
  TRoomUser* all[] = {t.owner.get(), t.manager.get(), t.member.get()};
  auto everyone_sees = [&](TKind kind, std::uint8_t value, std::uint32_t by, std::uint32_t target) {
    for (TRoomUser* u : all) ExpectState(u->NextState(), kind, value, by, target, std::to_string(u->code));
  };
  // A ban from the administrator.
  t.manager->SendState(TKind::kTextBan, kMember, 1);
  everyone_sees(TKind::kTextBan, 1, kManager, kMember);
  // The member asks for a microphone: without AutoSpeak it waits in the queue.
  t.member->SendState(TKind::kMicrophone, kMember, 1);
  everyone_sees(TKind::kQueue, 1, kMember, kMember);
  // Video is a speaker's only: nothing comes of it but the next state.
  t.member->SendState(TKind::kVideo, kMember, 1);
  // The administrator lets the first of the queue speak.
  t.manager->SendState(TKind::kMicrophone, kMember, 1);
  everyone_sees(TKind::kMicrophone, 1, kManager, kMember);
  t.member->SendState(TKind::kVideo, kMember, 1);
  everyone_sees(TKind::kVideo, 1, kMember, kMember);
  // Private talk is recorded, not told: the next state everyone sees is the owner's promotion.
  t.member->SendState(TKind::kPrivateTalk, kManager, 1);
  t.owner->SendState(TKind::kTemporaryManager, kMember, 1);
  everyone_sees(TKind::kTemporaryManager, 1, kOwner, kMember);
  server_->Rooms().With([&](TRoomSet& set) {
    const TRoomMember* m = set.Find(kHall)->Find(kMember);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->role, rw::kRoleTemporaryManager);
    EXPECT_TRUE(m->speaking);
    EXPECT_EQ(m->talks, std::set<std::uint32_t>{kManager});
  });
  // Giving up the microphone frees it: the administrator takes it at once.
  t.member->SendState(TKind::kMicrophone, kMember, 0);
  everyone_sees(TKind::kMicrophone, 0, kMember, kMember);
  t.manager->SendState(TKind::kMicrophone, kManager, 1);
  everyone_sees(TKind::kMicrophone, 1, kManager, kManager);

  // A newcomer learns what everyone is doing after the member list.
  auto late = Join(PlainUser(20001));
  EXPECT_EQ(late->Inside(kHall).size(), 4u);
  ExpectState(late->NextState(), TKind::kMicrophone, 1, kManager, kManager, "newcomer");
  ExpectState(late->NextState(), TKind::kTextBan, 1, kManager, kMember, "newcomer");
}

// A member's requests act for the member, whatever the body says: forged as the owner's, they are
// the member's and refused.
TEST_F(RoomTest, AMembersForgedStatesAreRefused) {
  TThree t = AllInside();
  auto stranger = Join(PlainUser(20001));
  ASSERT_TRUE(stranger->Locate(kHall));  // connected to the room server, never entered
  stranger->room_id = kHall;
  const std::uint64_t handled = server_->RoomEndpoint().Router().Counters().handled;
  stranger->SendState(TKind::kKick, kMember, 1, 2);
  ASSERT_TRUE(Eventually([&] { return server_->RoomEndpoint().Router().Counters().handled > handled; }));
  // Kick the owner, ban the administrator, let itself speak: each claiming the owner as operator.
  t.member->SendState(TKind::kKick, kOwner, 1, 2, kOwner);
  t.member->SendState(TKind::kTextBan, kManager, 1, 0, kOwner);
  t.member->SendState(TKind::kTemporaryManager, kMember, 1, 0, kOwner);
  // A state for another room.
  t.member->SendState(TKind::kQueue, kMember, 1, 0, 0, kSongRoom);
  t.member->Barrier();
  // The first states everyone saw are the barrier's: nothing before them.
  for (TRoomUser* u : {t.owner.get(), t.manager.get()}) {
    ExpectState(u->NextState(), TKind::kQueue, 1, kMember, kMember, std::to_string(u->code));
    ExpectState(u->NextState(), TKind::kQueue, 0, kMember, kMember, std::to_string(u->code));
  }
  for (std::uint32_t user : {kOwner, kManager, kMember}) EXPECT_TRUE(IsMember(kHall, user)) << user;
  EXPECT_FALSE(t.owner->client.WaitDisconnected(t.owner->room, 0));
  server_->Rooms().With([&](TRoomSet& set) {
    EXPECT_FALSE(set.Find(kHall)->Banned(kManager, TKind::kTextBan));
    EXPECT_EQ(set.Find(kHall)->Find(kMember)->role, rw::kRoleMember);
  });
}

// A kick is told to everyone, the member and its connections go, and it stays out for the
// configured time: by its code always, by its address when the kick said so.
TEST_F(RoomTest, AKickEndsTheStayAndKeepsTheMemberOut) {
  const struct {
    std::uint8_t by;
    std::uint8_t other_result;  // another user of the same address entering afterwards
  } cases[] = {{2, 0}, {0, 6}};
  for (const auto& c : cases) {
    if (c.by != 2) {
      RestartServer();  // a fresh room, and the administrator of the store
    }
    TThree t = AllInside();
    ASSERT_TRUE(Eventually([&] { return DataBinding(kHall, kMember) != 0; }));
    t.manager->SendState(TKind::kKick, kMember, 1, c.by);
    for (TRoomUser* u : {t.owner.get(), t.manager.get(), t.member.get()}) {
      auto s = u->NextState();
      ExpectState(s, TKind::kKick, 1, kManager, kMember, std::to_string(u->code));
      EXPECT_EQ(s->extra, c.by);
    }
    EXPECT_TRUE(t.member->client.WaitDisconnected(t.member->room));
    EXPECT_TRUE(t.member->client.WaitDisconnected(t.member->data));
    for (TRoomUser* u : {t.owner.get(), t.manager.get()}) {
      auto left = u->NextArrivalOrDeparture();
      ASSERT_TRUE(left);
      EXPECT_FALSE(left->entered);
      EXPECT_EQ(left->member.user, kMember);
    }
    t.owner->Barrier();
    t.manager->NextState();
    t.manager->NextState();
    EXPECT_EQ(People(kHall), 2u) << int(c.by);

    ASSERT_TRUE(t.member->Reconnect());
    EXPECT_EQ(t.member->EnterRoom(kHall)->result, 6) << int(c.by);
    auto other = Join(PlainUser(static_cast<std::uint32_t>(20000 + c.by)));
    ASSERT_TRUE(other->Locate(kHall));
    EXPECT_EQ(other->EnterRoom(kHall)->result, c.other_result) << int(c.by);
  }
}

TEST_F(RoomTest, ALostDataConnectionEndsNoStay) {
  TThree t = AllInside();
  ASSERT_TRUE(Eventually([&] { return DataBinding(kHall, kMember) != 0; }));
  t.member->client.Disconnect(t.member->data);
  ASSERT_TRUE(Eventually([&] { return DataBinding(kHall, kMember) == 0; }));
  // Still a member: the owner's next state reaches it on its room connection.
  t.owner->Barrier();
  ExpectState(t.member->NextState(), TKind::kQueue, 1, kOwner, kOwner, "member");
  EXPECT_TRUE(IsMember(kHall, kMember));
  // A new data connection binds again, also before an entry (a client reconnecting reaches either
  // server first).
  t.member->data = t.member->client.Connect(t.member->data_server);
  ASSERT_NE(t.member->data, 0);
  t.member->EnterData(kHall);
  ASSERT_TRUE(Eventually([&] { return DataBinding(kHall, kMember) != 0; }));
  auto late = Join(PlainUser(20001));
  ASSERT_TRUE(late->Locate(kHall));
  late->EnterData(kHall);
  ASSERT_TRUE(Eventually([&] { return DataBinding(kHall, 20001) != 0; }));
  EXPECT_FALSE(IsMember(kHall, 20001));
  EXPECT_EQ(late->EnterRoom(kHall)->result, 0);
}

// A second entry of the same user ends the first stay, and the others see it leave and come again:
// entering again on a new connection from the same socket (which the transport takes for the old
// association, reset), and signing in again from another client, whose old stay ends with the old
// home session.
TEST_F(RoomTest, ASecondEntryReplacesTheFirst) {
  TThree t = AllInside();
  auto others_see_it_leave = [&](bool and_come_back) {
    for (TRoomUser* u : {t.owner.get(), t.manager.get()}) {
      auto left = u->NextArrivalOrDeparture();
      ASSERT_TRUE(left) << u->code;
      EXPECT_FALSE(left->entered);
      EXPECT_EQ(left->member.user, kMember);
      if (!and_come_back) continue;
      auto back = u->NextArrivalOrDeparture();
      ASSERT_TRUE(back) << u->code;
      EXPECT_TRUE(back->entered);
      EXPECT_EQ(back->member.user, kMember);
    }
  };
  ASSERT_TRUE(t.member->Reconnect());
  ASSERT_EQ(t.member->EnterRoom(kHall)->result, 0);
  EXPECT_EQ(t.member->Members().size(), 3u);
  others_see_it_leave(true);

  auto again = Join(kMember);  // the first client's home session ends
  EXPECT_TRUE(t.member->client.WaitDisconnected(t.member->room));
  others_see_it_leave(false);
  EXPECT_EQ(again->Inside(kHall).size(), 3u);
  EXPECT_TRUE(Eventually([&] { return People(kHall) == 3u; }));
  EXPECT_EQ(server_->Rooms().With([](TRoomSet& set) { return set.Find(kHall)->Members().size(); }), 3u);
}

// A stay rests on its home session; and when the last member with a room role has gone, nobody's
// video stays on.
TEST_F(RoomTest, TheHomeSessionEndsTheStayAndTheLastManagerTheVideo) {
  TThree t = AllInside();
  t.member->SendState(TKind::kQueue, kMember, 1);
  t.manager->SendState(TKind::kMicrophone, kMember, 1);
  t.member->SendState(TKind::kVideo, kMember, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.member->NextState());
  for (TRoomUser* u : {t.owner.get(), t.manager.get()})
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(u->NextState());

  t.owner->client.Disconnect(t.owner->s.home);  // signs out
  EXPECT_TRUE(t.owner->client.WaitDisconnected(t.owner->room));
  for (TRoomUser* u : {t.manager.get(), t.member.get()}) {
    auto left = u->NextArrivalOrDeparture();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->member.user, kOwner);
  }
  t.manager->client.Disconnect(t.manager->room);
  auto left = t.member->NextArrivalOrDeparture();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->member.user, kManager);
  ExpectState(t.member->NextState(), TKind::kVideo, 0, kMember, kMember, "member");
}

// A node that restarts where its clients knew it takes its rooms back as the members enter again,
// and counts only those who did.
TEST_F(RoomTest, ARestartedNodeTakesItsRoomsBack) {
  const std::uint16_t room_port = server_->RoomPort(), data_port = server_->DataPort();
  {
    TThree t = AllInside();
    EXPECT_TRUE(Eventually([&] { return People(kHall) == 3u; }));
  }
  server_.reset();
  TServerOptions same;
  same.room_port = room_port;
  same.data_port = data_port;
  StartServer(same);
  EXPECT_EQ(People(kHall), 0u);
  std::vector<std::unique_ptr<TRoomUser>> back;
  for (std::uint32_t code : {kMember, kOwner}) {
    TRoomUser* u = back.emplace_back(Join(code)).get();
    u->room_server = {"127.0.0.1", room_port};
    u->data_server = {"127.0.0.1", data_port};
    ASSERT_TRUE(u->Reconnect());
    auto reply = u->EnterRoom(kHall);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 0) << code;
    EXPECT_EQ(u->Members().size(), code == kMember ? 1u : 2u);
  }
  EXPECT_TRUE(Eventually([&] { return People(kHall) == 2u; }));
}

TEST_F(RoomTest, RoomChangesSettingsAndNoticesReachTheMembers) {
  auto owner = Join(kOwner);
  auto member = Join(kMember);
  owner->Inside(kHall);
  member->Inside(kHall);
  ASSERT_TRUE(owner->NextArrivalOrDeparture());

  auto changed = [&]() -> std::optional<rw::TRoomChanged> {
    std::optional<Bytes> m = member->client.WaitFor(rw::kRoomChanged, member->room);
    return m ? rw::ReadRoomChanged(*m) : std::nullopt;
  };
  EXPECT_EQ(server_->Admin({"room", "warn", std::to_string(kHall), "1"}), "room 1002 warning 1\n");
  auto warned = changed();
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->room, kHall);
  EXPECT_EQ(warned->warning_level, 1);
  EXPECT_EQ(warned->name, "欢乐大厅");

  lw::TCreate modified = owner->Modification(owner->List(2, kHall)->details, 365);
  modified.description = "今晚有演出";
  ASSERT_EQ(owner->Create(modified)->result, 0);
  auto described = changed();
  ASSERT_TRUE(described);
  EXPECT_EQ(described->description, "今晚有演出");
  EXPECT_EQ(described->warning_level, 1);

  lw::TRoomSetup setup = owner->Setup(kHall);
  setup.welcome = "欢迎光临";
  ASSERT_EQ(owner->Ask(lw::BuildRoomSetup(setup), lw::kRoomSetup, &lw::ReadRoomSetup)->type, 0);
  auto pushed = member->client.WaitFor(rw::kRoomSetup, member->room);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(lw::ReadRoomSetup(*pushed)->type, 1);
  EXPECT_EQ(lw::ReadRoomSetup(*pushed)->welcome, "欢迎光临");

  ASSERT_TRUE(
      server_->Admin({"room", "message", std::to_string(kHall), "系统维护通知"}).starts_with("message"));
  auto notice = member->client.WaitFor(rw::kSystemMessage, member->room);
  ASSERT_TRUE(notice);
  EXPECT_EQ(rw::ReadSystemMessage(*notice), "系统维护通知");
  EXPECT_TRUE(server_->LobbyStore().Notices(kHall).empty());

  // A notice for a room nobody is in waits for its first member.
  ASSERT_TRUE(server_->Admin({"room", "message", std::to_string(kSongRoom), "今晚八点有活动"})
                  .starts_with("message"));
  EXPECT_EQ(server_->LobbyStore().Notices(kSongRoom).size(), 1u);
  auto first = Join(kManager);
  first->Inside(kSongRoom);
  auto kept = first->client.WaitFor(rw::kSystemMessage, first->room);
  ASSERT_TRUE(kept);
  EXPECT_EQ(rw::ReadSystemMessage(*kept), "今晚八点有活动");
  EXPECT_TRUE(server_->LobbyStore().Notices(kSongRoom).empty());
}

}  // namespace
}  // namespace kiv::server
