// The session is the authority: requests are answered for the connection's user only.
#include <gtest/gtest.h>

#include "base/text_checks.h"
#include "role_host.h"
#include "router.h"
#include "server_fixture.h"

namespace kiv::server {
namespace {

using kiv::testing::TProtocolClient;

class SessionTest : public ServerFixture {};

TEST_F(SessionTest, BodyCodesOfAnotherUserAreRefused) {
  TProtocolClient client;
  auto s = SignIn(client, 10001);
  ASSERT_TRUE(s.ok());
  // Someone else's profile, someone else's money, someone else's state.
  client.Send(s.home, kiv::testing::ProfileRequest(10002));
  client.Send(s.home, kiv::testing::TransferRequest(10002, 10001, 100, kDemoPassword));
  client.Send(s.home, kiv::testing::UserState(10002, 2));
  // Answered only for itself, after the refused ones: the first profile on the connection is its own.
  auto own = client.Ask(s.home, kiv::testing::ProfileRequest(10001), proto::kProfileReply);
  ASSERT_TRUE(own);
  EXPECT_EQ(RecordReader(*own).u32(proto::profile::kSubject), 10001u);
  EXPECT_TRUE(client.NothingOf(proto::kProfileReply, s.home, 1));
  EXPECT_TRUE(client.NothingOf(proto::kTransferReply, s.home, 1));
  EXPECT_EQ(Balance(10001), 1000);
  EXPECT_EQ(Balance(10002), 1000);
}

TEST_F(SessionTest, NothingIsAnsweredBeforeSignIn) {
  TProtocolClient client;
  std::uint16_t home = client.Connect(Home());
  ASSERT_NE(home, 0);
  client.Send(home, kiv::testing::ProfileRequest(10001));
  client.Send(home, kiv::testing::TransferRequest(10001, 10002, 10, kDemoPassword));
  EXPECT_TRUE(client.NothingOf(proto::kProfileReply, home, 300));
  EXPECT_TRUE(client.NothingOf(proto::kTransferReply, home, 1));
  EXPECT_EQ(Balance(10001), 1000);
}

TEST_F(SessionTest, OwnStateIsKeptAndSignOutEndsTheSession) {
  TProtocolClient client;
  auto s = SignIn(client, 10003);
  ASSERT_TRUE(s.ok());
  client.Send(s.home, kiv::testing::UserState(10003, 2));
  auto profile = client.Ask(s.home, kiv::testing::ProfileRequest(10003), proto::kProfileReply);
  ASSERT_TRUE(profile);
  EXPECT_EQ(RecordReader(*profile).u8(proto::profile::kState), 2);
  EXPECT_EQ(RecordReader(*profile).u32(proto::profile::kMoney), 1000u);
  EXPECT_EQ(RecordReader(*profile).address(proto::profile::kServer), Home());
  client.Disconnect(s.home);
  for (int i = 0; i < 500 && server_->Context().sessions.Count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server_->Context().sessions.Count(), 0u);
}

// A role on a port of its own numbers its connections itself: its handle 1 is whoever connected to it
// first, not the home user whose home connection has handle 1. It knows a home user only by the
// address and port of that user's home session, which is the client's one transport socket.
TEST_F(SessionTest, AnotherEndpointsHandleIsNotTheHomeHandle) {
  constexpr std::uint32_t kAsk = 0x7FFF0001, kAnswer = 0x7FFF0002;
  TEndpoint other("other");
  other.Router().On(kAsk, 4, [&](const TRequest& r) {
    // This endpoint keeps no sessions of its own; the home user behind the connection, if any.
    EXPECT_FALSE(r.Session());
    std::optional<TSession> s = server_->Context().sessions.HomeUserBehind(r);
    RecordWriter w(8);
    w.u32(0, kAnswer).u32(4, s ? s->user : 0);
    r.endpoint.Send(r.handle, w.take());
    return true;
  });
  other.Router().AdoptWhenTaken();
  ASSERT_TRUE(other.Start(0));
  const WireAddress other_address{"127.0.0.1", other.Port()};
  auto ask = [&](TProtocolClient& c, std::uint16_t handle) -> std::uint32_t {
    RecordWriter w(4);
    w.u32(0, kAsk);
    auto answer = c.Ask(handle, w.take(), kAnswer);
    return answer ? RecordReader(*answer).u32(4) : 0xFFFFFFFF;
  };

  // A stranger takes the other endpoint's first handle; then 10001 signs in at home.
  TProtocolClient stranger;
  std::uint16_t stranger_there = stranger.Connect(other_address);
  ASSERT_NE(stranger_there, 0);
  ASSERT_EQ(ask(stranger, stranger_there), 0u);
  TProtocolClient client;
  auto s = SignIn(client, 10001);
  ASSERT_TRUE(s.ok());
  std::optional<TSession> home = server_->Context().sessions.ByUser(10001);
  ASSERT_TRUE(home);
  ASSERT_EQ(home->handle, 1) << "the stranger's handle there must share the home user's number";

  EXPECT_EQ(ask(stranger, stranger_there), 0u) << "the stranger was taken for the home user";
  // The home user's own connection to the other endpoint, from the same socket, has another handle.
  std::uint16_t client_there = client.Connect(other_address);
  ASSERT_NE(client_there, 0);
  EXPECT_EQ(ask(client, client_there), 10001u);
  other.Stop();
}

// A role on a port of its own whose messages carry the credential pair: the pair is believed only
// behind the user's home session, and hashed once per connection, not per message.
TEST_F(SessionTest, TheCredentialPairIsCheckedOncePerConnectionBehindAHomeSession) {
  constexpr std::uint32_t kAsk = 0x7FFF0003, kAnswer = 0x7FFF0004;
  constexpr std::size_t kUserAt = 4, kDigestAt = 8, kDigestLen = 64, kSize = kDigestAt + 1 + kDigestLen;
  struct TLobby {
    TEndpoint endpoint{"lobby"};
    TRoleHost host;
    explicit TLobby(TServer& server) : host(endpoint, &server.Context().sessions) {
      host.SetStore(&server.Store());
      host.SetCredentials(&server.Context().credentials);
    }
    ~TLobby() { endpoint.Stop(); }  // no handler or disconnect hook runs after the host is gone
  } lobby(*server_);
  TRoleHost& host = lobby.host;
  lobby.endpoint.Router().On(kAsk, kSize, [&](const TRequest& r) {
    std::optional<TSession> s = host.IdentityOf(r, r.body.u32(kUserAt), r.body.gbk(kDigestAt, kDigestLen));
    RecordWriter w(8);
    w.u32(0, kAnswer).u32(4, s ? s->user : 0);
    r.endpoint.Send(r.handle, w.take());
    return true;
  });
  lobby.endpoint.Router().AdoptWhenTaken();
  ASSERT_TRUE(lobby.endpoint.Start(0));
  const WireAddress there{"127.0.0.1", lobby.endpoint.Port()};
  const std::string right = MD5(kDemoPassword, 2), wrong = MD5("not the password", 2);
  auto ask = [&](TProtocolClient& c, std::uint16_t handle, std::uint32_t user, const std::string& digest) {
    RecordWriter w(kSize);
    w.u32(0, kAsk).u32(kUserAt, user).gbk(kDigestAt, kDigestLen, digest);
    auto answer = c.Ask(handle, w.take(), kAnswer);
    return answer ? RecordReader(*answer).u32(4) : 0xFFFFFFFF;
  };
  auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };

  TProtocolClient client;
  auto s = SignIn(client, 10001);
  ASSERT_TRUE(s.ok());
  const std::uint16_t first = client.Connect(there);
  ASSERT_NE(first, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(client, first, 10001, right), 10001u);
  EXPECT_EQ(host.IdentityChecks(), 1u) << "hashed per message";

  // Refused on the same connection; a pair for another user than the home session's is not even
  // hashed (every demo user has the same password, so 10002's pair is right for 10002).
  const struct {
    const char* what;
    std::uint32_t user;
    std::string digest;
    std::uint64_t checks;
  } refused[] = {
      {"a wrong password", 10001, wrong, 1},
      {"no password", 10001, "", 1},
      {"another user's right pair", 10002, right, 0},
      {"another user's wrong pair", 10002, wrong, 0},
  };
  for (const auto& c : refused) {
    const std::uint64_t before = host.IdentityChecks();
    EXPECT_EQ(ask(client, first, c.user, c.digest), 0u) << c.what;
    EXPECT_EQ(host.IdentityChecks() - before, c.checks) << c.what;
  }
  EXPECT_EQ(ask(client, first, 10001, right), 10001u);
  const std::uint64_t checked = host.IdentityChecks();

  // A stranger on another socket, with the right pair, has no home session behind it.
  TProtocolClient stranger;
  const std::uint16_t stranger_there = stranger.Connect(there);
  ASSERT_NE(stranger_there, 0);
  EXPECT_EQ(ask(stranger, stranger_there, 10001, right), 0u);
  EXPECT_EQ(host.IdentityChecks(), checked);

  // The end of the connection ends what was remembered of it; a new one is checked again.
  EXPECT_EQ(host.KnownIdentities(), 1u);
  const std::uint32_t peers = lobby.endpoint.PeerCount();
  client.Disconnect(first);
  EXPECT_TRUE(eventually([&] { return host.KnownIdentities() == 0; }));
  // The new connection leaves from the same socket: both ends let the old association go first, or
  // the new one may meet it still closing (then the new one answers nothing).
  ASSERT_TRUE(eventually([&] { return lobby.endpoint.PeerCount() == peers - 1; }));
  ASSERT_TRUE(client.WaitDisconnected(first));
  const std::uint16_t second = client.Connect(there);
  ASSERT_NE(second, 0);
  EXPECT_EQ(ask(client, second, 10001, right), 10001u);
  EXPECT_EQ(host.IdentityChecks(), checked + 1);

  // Without the home session the remembered answer is worth nothing.
  client.Disconnect(s.home);
  ASSERT_TRUE(eventually([&] { return server_->Context().sessions.Count() == 0; }));
  EXPECT_EQ(ask(client, second, 10001, right), 0u);
}

}  // namespace
}  // namespace kiv::server
