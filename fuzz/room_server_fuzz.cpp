// The room and data roles' handlers (TRoomRole::Answer, TDataRole::Answer) over arbitrary messages,
// in process: a SQLite database in the scratch folder with the demo lobby (rooms 1001.. of 10003:
// 1001 a small room, 1002 a room of kind 2 with two microphones, 1003 behind the password "kivora")
// and three accounts, and a home, a room and a data endpoint on loopback with four real client
// transports, each connected to all three from its one socket (the roles know a request's user by
// the address of its home connection, so the connections must be real): 10001 signed in on the
// first (a user type with more permissions), 10003, the rooms' owner, on the second, 10002 on the
// third, nobody on the fourth. Before every input the three signed-in users are members of room
// 1002 (entered again, on a new connection when a kick ended theirs), so that member states get past
// identity; kicks keep nobody out (the re-entry ban lasts no time). The inputs may well carry the
// accounts' password digest (the seeds do); their wrong passwords lock an account or the address
// out for minutes, and a world in which a signed-in user cannot enter again is made anew.
//
// Checks, after every message, that no handler crashes or reads out of bounds (the sanitizers), that
// every reply to the requesting connection reads back as a refused enter of its layout's size, and
// that each room held keeps its invariants: no more speakers than its microphones, a queue of
// members only (each once, none speaking), every member's room connection seated in the registry as
// that member, and every data connection bound to one user of one room.
//
// Input: records of [u8 selector][u8 code index][u16 length][bytes] (the last one may be short).
// Selector bits 0-1 pick the client (1..4); bit 3 sends to the data role instead of the room role;
// with bit 2 the bytes are the whole message, else the code of entry `code index` of the room's codes
// is put in front of them. The seeds come from room_fuzz_seeds.
//
// Run it with -entropic=0 -detect_leaks=0: the world lives from one input to the next, and with the
// server's many features the entropic schedule's bookkeeping takes most of the time.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text_checks.h"
#include "base/wire.h"
#include "context.h"
#include "data_role.h"
#include "fuzz_steps.h"
#include "lobby_role.h"
#include "lobby_store.h"
#include "node_bus.h"
#include "protocol/lobby.h"
#include "protocol/room.h"
#include "role_host.h"
#include "room_registry.h"
#include "room_role.h"
#include "router.h"
#include "scratch_folder.h"
#include "sqlite_store.h"
#include "udp_kivudp.h"

namespace {

using namespace kiv;
using namespace kiv::server;
namespace lw = lobby_wire;
namespace rw = room_wire;

using namespace kiv::fuzz;

constexpr std::uint32_t kAccounts[] = {10001, 10002, 10003};
constexpr std::uint32_t kRoomOwner = 10003;
constexpr std::uint32_t kMembersRoom = 1002;
constexpr const char* kPassword = "kivora";
constexpr std::size_t kClients = 4;
// The signed-in user of each client; 0 for nobody.
constexpr std::array<std::uint32_t, kClients> kUserOf = {10001, kRoomOwner, 10002, 0};

// The codes the code index picks from.
constexpr std::uint32_t kCodes[] = {rw::kEnter, rw::kMemberState};

struct TClient {
  std::unique_ptr<TKivUDP> udp;
  std::uint16_t home = 0, room = 0, data = 0;  // the endpoints' handles of its connections
};

struct World {
  std::string path;
  std::unique_ptr<TSqliteStore> store;
  std::unique_ptr<ILobbyStore> lobby_store;
  TServerConfig config = [] {
    TServerConfig c = DefaultConfig();
    c.hash_cost = THashCost::kMin;
    c.sign_in_per_second = 0;  // inputs come far faster than a person signs in
    c.kick_minutes = 0;        // a kicked member may enter again at once
    return c;
  }();
  std::unique_ptr<TServerContext> ctx;
  TEndpoint home{"home"}, lobby{"lobby"}, room{"room"}, data{"data"};
  std::unique_ptr<TNodeBus> bus;
  std::unique_ptr<TRoleHost> lobby_host, room_host, data_host;
  std::unique_ptr<TLobbyRole> lobby_role;
  TRoomRegistry rooms;
  std::unique_ptr<TRoomRole> room_role;
  std::unique_ptr<TDataRole> data_role;
  std::array<TClient, kClients> clients;

  explicit World(std::string file) : path(std::move(file)) {
    RemoveFiles();
    store = std::make_unique<TSqliteStore>(path);
    ctx = std::make_unique<TServerContext>(config, *store, TServerLog({}, false));
    for (std::uint32_t code : kAccounts) {
      TAccount a;
      a.code = code;
      a.nickname = "用户" + std::to_string(code);
      a.password_hash = ctx->hasher.Hash(MD5(kPassword, 2));
      store->Create(a);
    }
    lobby_store = OpenLobbyStore(path);
    bus = std::make_unique<TNodeBus>(*store, config.node);
    lobby_host = std::make_unique<TRoleHost>(lobby, &ctx->sessions);
    room_host = std::make_unique<TRoleHost>(room, &ctx->sessions, bus.get());
    data_host = std::make_unique<TRoleHost>(data, &ctx->sessions);
    for (TRoleHost* host : {lobby_host.get(), room_host.get(), data_host.get()}) {
      host->SetStore(store.get());
      host->SetCredentials(&ctx->credentials);
    }
    lobby_role = std::make_unique<TLobbyRole>(
        *ctx, *lobby_store, [](std::uint32_t, std::int64_t) {},
        [this](std::uint32_t id, TRoomNews news) { room_role->News(id, news); });
    lobby_role->Attach(*lobby_host);
    lobby_role->SeedDemo(kRoomOwner, kPassword, "");
    room_role = std::make_unique<TRoomRole>(*ctx, *lobby_store, rooms, data);
    room_role->Attach(*room_host);
    data_role = std::make_unique<TDataRole>(*ctx, rooms);
    data_role->Attach(*data_host);
    if (!home.Start(0) || !room.Start(0) || !data.Start(0)) std::abort();
    for (std::size_t i = 0; i < kClients; ++i) {
      TClient& c = clients[i];
      c.udp = std::make_unique<TKivUDP>();
      c.udp->SetCallbacks([](std::uint16_t, const std::uint8_t*, std::uint32_t) {},
                          [](std::uint16_t, std::uint8_t) {});
      if (!c.udp->Start(0, 1)) std::abort();
      c.home = Connect(*c.udp, home);
      if (c.home == 0) std::abort();
      if (kUserOf[i] == 0) continue;
      TSession s{c.home, kUserOf[i],       1, 0, static_cast<std::uint8_t>(i == 0 ? 1 : 0),
                 false,  home.Peer(c.home)};
      s.endpoint = &home;
      ctx->sessions.Add(s);
    }
  }
  // Connects `client` to `endpoint` and returns the endpoint's handle of it, kept past the claim
  // period as a signed-in client's is; 0 when no connection came about (the client's end of one the
  // endpoint ended may still be closing).
  static std::uint16_t Connect(TKivUDP& client, TEndpoint& endpoint) {
    if (!client.Connect("127.0.0.1", endpoint.Port(), 5000)) return 0;
    for (std::uint16_t h = 1; h <= TKivUDP::kMaxPeers; ++h) {
      if (endpoint.Peer(h).port == client.LocalPort()) {
        endpoint.Adopt(h);
        return h;
      }
    }
    return 0;
  }
  ~World() {
    clients = {};
    room.Stop();
    data.Stop();
    home.Stop();
    data_role.reset();
    room_role.reset();
    lobby_role.reset();
    data_host.reset();
    room_host.reset();
    lobby_host.reset();
    bus.reset();
    lobby_store.reset();
    ctx.reset();
    store.reset();
    RemoveFiles();
  }
  void RemoveFiles() const {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }

  // Every signed-in client a member of the members' room, on live room and data connections. False
  // when one cannot enter (the inputs' wrong passwords, the account's own or rooms' from its address,
  // have locked it out for a while) or cannot connect again yet.
  bool Seat() {
    for (std::size_t i = 0; i < kClients; ++i) {
      TClient& c = clients[i];
      if (c.room == 0 || room.Peer(c.room).port != c.udp->LocalPort()) c.room = Connect(*c.udp, room);
      if (c.data == 0 || data.Peer(c.data).port != c.udp->LocalPort()) c.data = Connect(*c.udp, data);
      if (c.room == 0 || c.data == 0) return false;
      if (kUserOf[i] == 0) continue;
      const bool seated = rooms.With([&](TRoomSet& set) {
        const std::optional<TSeat> seat = set.SeatOf(c.room);
        return seat && seat->room == kMembersRoom;
      });
      if (seated) continue;
      lw::TEnter m;
      m.room = kMembersRoom;
      m.user = kUserOf[i];
      m.nickname = "用户";
      m.password_digest = MD5(kPassword, 2);
      const Bytes enter = lw::BuildEnter(m);
      Answer(i, false, enter);
      Answer(i, true, enter);
      const bool now_seated = rooms.With([&](TRoomSet& set) {
        const std::optional<TSeat> seat = set.SeatOf(c.room);
        return seat && seat->room == kMembersRoom;
      });
      if (!now_seated) return false;
    }
    return true;
  }

  // One message from client `client` to the room (or the data) role; aborts when a reply is wrong.
  void Answer(std::size_t client, bool to_data, const std::vector<std::uint8_t>& message) {
    if (message.size() < 4) return;  // the router drops it before any handler
    TClient& c = clients[client];
    TEndpoint& endpoint = to_data ? data : room;
    const TRequest request{endpoint, to_data ? c.data : c.room, LoadU32(message.data()),
                           RecordReader(message.data(), message.size())};
    std::vector<Bytes> replies;
    if (to_data)
      data_role->Answer(request, replies);
    else
      room_role->Answer(request, replies);
    for (const Bytes& reply : replies) {
      std::optional<rw::TEnterReply> r = rw::ReadEnterReply(reply);
      if (reply.size() != rw::enter_reply::kSize || !r || r->result == 0) std::abort();
    }
    Check();
  }

  void Check() {
    rooms.With([](TRoomSet& set) {
      for (std::uint32_t id : set.Held()) {
        TRoom* held = set.Find(id);
        if (!held) std::abort();
        if (held->Speakers() > MicrophonesOf(held->record.kind, held->record.max_speakers)) std::abort();
        std::set<std::uint32_t> queued;
        for (std::uint32_t user : held->Queue()) {
          const TRoomMember* m = held->Find(user);
          if (!m || m->speaking || !queued.insert(user).second) std::abort();
        }
        std::set<std::uint32_t> users;
        for (const TRoomMember& m : held->Members()) {
          if (!users.insert(m.user).second) std::abort();
          if (set.SeatOf(m.connection) != TSeat{id, m.user}) std::abort();
          if (const std::uint16_t d = set.DataConnection(id, m.user);
              d && set.DataSeatOf(d) != TSeat{id, m.user})
            std::abort();
        }
      }
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Building a world makes the schema and the demo lobby and costs a few hashes. A world whose
  // members can no longer be seated (the inputs locked their accounts out) is built again.
  static const std::string path = ScratchPath("kiv-room-server-fuzz", ".db").string();
  static TRenewedWorld<World> worlds(500);
  World* current = worlds.Current();
  World& world = worlds.Get(current && !current->Seat(), path);
  if (worlds.Renewed() && !world.Seat()) std::abort();  // nobody has guessed anything yet
  ForEachStep(data, size, THead::kIndexed, [&](const TFuzzStep& step) {
    world.Answer(step.selector & 3, (step.selector & 8) != 0,
                 step.Message(!(step.selector & 4), kCodes[step.index % std::size(kCodes)]));
  });
  return 0;
}
