// The lobby role's handlers (TLobbyRole::Answer) over arbitrary messages, in process: a SQLite
// database in the scratch folder with the demo lobby (categories and the rooms 1001.. of 10003, one
// behind the password "kivora") and three accounts, a home and a lobby endpoint on loopback with
// four real client connections each (the lobby knows a request's user by the address of its home
// connection, so the connections must be real): 10001 signed in on the first (a user type with the
// abate permission), 10003, the demo rooms' owner, on the second, a guest on the third, nobody on
// the fourth. The inputs may well carry the accounts' password digest (the seeds do), so that the
// requests that carry the credential pair get past it.
//
// Checks, after every message, that no handler crashes or reads out of bounds (the sanitizers),
// that every reply reads back with its typed reader and is no longer than its layout allows, that
// money is neither created nor lost (the balances plus the room payments equal what there was,
// and the ledger agrees with the payments), and that a balance the role reports is the store's.
//
// Input: records of [u8 selector][u8 code index][u16 length][bytes] (the last one may be short).
// Selector bits 0-1 pick the connection (1..4); with bit 2 the bytes are the whole message, else
// the code of entry `code index` of the lobby's codes is put in front of them. The seeds come from
// lobby_fuzz_seeds.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text_checks.h"
#include "base/wire.h"
#include "context.h"
#include "fuzz_steps.h"
#include "lobby_role.h"
#include "lobby_rules.h"
#include "lobby_store.h"
#include "protocol/lobby.h"
#include "role_host.h"
#include "router.h"
#include "scratch_folder.h"
#include "sql_link.h"
#include "sqlite_store.h"
#include "udp_kivudp.h"

namespace {

using namespace kiv;
using namespace kiv::server;
namespace lw = lobby_wire;

using namespace kiv::fuzz;

constexpr std::uint32_t kAccounts[] = {10001, 10002, 10003};
constexpr std::uint32_t kRoomOwner = 10003;
constexpr std::int64_t kStartMoney = 5000;
constexpr std::uint32_t kGuest = 900000000;
constexpr const char* kPassword = "kivora";

// The lobby's requests, in the order the code index picks them.
constexpr std::uint32_t kCodes[] = {lw::kCategories, lw::kSearch, lw::kCreate,   lw::kRoomList,
                                    lw::kCollection, lw::kEnter,  lw::kManagers, lw::kRoomSetup};

// The longest reply of each code the role sends; 0 for a code it never sends.
std::size_t LongestReply(std::uint32_t code, std::size_t categories) {
  switch (code) {
    case lw::kSearchResult:
      return lw::search_result::kHeaderSize + lobby::kRoomsPerPage * lw::search_result::kEntrySize;
    case lw::kCreateResult:
      return lw::create_result::kSize;
    case lw::kRoomListReply:
      return lw::room_list_reply::kHeaderSize +
             std::max(lobby::kMaxListed * lw::room_list_reply::kEntrySize, lw::room_list_reply::kDetailsSize);
    case lw::kCollectionResult:
      return lw::collection_result::kSize;
    case lw::kEnterReply:
      return lw::enter_reply::kSize;
    case lw::kManagersReply:
      return lw::managers::kReplyHeaderSize + lobby::kMaxBlackList * 4;
    case lw::kRoomSetup:
      return lw::room_setup::kSize;
    case lw::kCategories:
      return lw::categories::kReplyHeaderSize + categories * lw::categories::kEntrySize;
    default:
      return 0;
  }
}

// Whether the reply's typed reader takes it.
bool Readable(std::uint32_t code, std::span<const std::uint8_t> reply) {
  switch (code) {
    case lw::kSearchResult:
      return lw::ReadSearchResult(reply).has_value();
    case lw::kCreateResult:
      return lw::ReadCreateResult(reply).has_value();
    case lw::kRoomListReply:
      return lw::ReadRoomListReply(reply).has_value();
    case lw::kCollectionResult:
      return lw::ReadCollectionResult(reply).has_value();
    case lw::kEnterReply:
      return lw::ReadEnterReply(reply).has_value();
    case lw::kManagersReply:
      return lw::ReadManagersReply(reply).has_value();
    case lw::kRoomSetup:
      return lw::ReadRoomSetup(reply).has_value();
    case lw::kCategories:
      return lw::ReadCategories(reply).has_value();
    default:
      return false;
  }
}

struct World {
  std::string path;
  std::unique_ptr<TSqliteStore> store;
  std::unique_ptr<ILobbyStore> lobby_store;
  std::unique_ptr<ISqlLink> audit;  // reads the payments and the ledger
  TServerConfig config = [] {
    TServerConfig c = DefaultConfig();
    c.hash_cost = THashCost::kMin;
    c.sign_in_per_second = 0;  // inputs come far faster than a person signs in
    UseDemoRoomPrices(c);
    return c;
  }();
  std::unique_ptr<TServerContext> ctx;
  TEndpoint home{"home"}, lobby{"lobby"};
  std::vector<std::unique_ptr<TKivUDP>> clients;
  std::array<std::uint16_t, 4> home_handles{}, lobby_handles{};
  std::unique_ptr<TRoleHost> host;
  std::unique_ptr<TLobbyRole> role;
  std::size_t categories = 0;

  explicit World(std::string file) : path(std::move(file)) {
    RemoveFiles();
    store = std::make_unique<TSqliteStore>(path);
    ctx = std::make_unique<TServerContext>(config, *store, TServerLog({}, false));
    for (std::uint32_t code : kAccounts) {
      TAccount a;
      a.code = code;
      a.password_hash = ctx->hasher.Hash(MD5(kPassword, 2));
      a.money = kStartMoney;
      store->Create(a);
    }
    lobby_store = OpenLobbyStore(path);
    host = std::make_unique<TRoleHost>(lobby, &ctx->sessions);
    host->SetStore(store.get());
    host->SetCredentials(&ctx->credentials);
    role = std::make_unique<TLobbyRole>(
        *ctx, *lobby_store,
        [this](std::uint32_t user, std::int64_t money) {
          // The balance the home session is told is the one the store holds.
          std::optional<TAccount> a = store->Find(user);
          if (!a || a->money != money) std::abort();
        },
        [](std::uint32_t, TRoomNews) {});  // no room role here
    role->Attach(*host);
    role->SeedDemo(kRoomOwner, kPassword, "http://127.0.0.1:8080/chatroom.php");
    categories = lobby_store->Categories().size();
    audit = OpenSqlLink(path, "fuzz");
    if (!home.Start(0) || !lobby.Start(0)) std::abort();
    for (std::size_t i = 0; i < 4; ++i) {
      auto& client = clients.emplace_back(std::make_unique<TKivUDP>());
      if (!client->Start(0, 1)) std::abort();
      home_handles[i] = Connect(*client, home);
      lobby_handles[i] = Connect(*client, lobby);
    }
    const TSession sessions[] = {{home_handles[0], 10001, 1, 0, 1, false, home.Peer(home_handles[0])},
                                 {home_handles[1], kRoomOwner, 1, 0, 0, false, home.Peer(home_handles[1])},
                                 {home_handles[2], kGuest, 1, 0, 20, true, home.Peer(home_handles[2])}};
    for (TSession s : sessions) {
      s.endpoint = &home;
      ctx->sessions.Add(s);
    }
  }
  // Connects `client` to `endpoint` and returns the endpoint's handle of it, kept past the claim
  // period as a signed-in client's is.
  static std::uint16_t Connect(TKivUDP& client, TEndpoint& endpoint) {
    if (!client.Connect("127.0.0.1", endpoint.Port(), 5000)) std::abort();
    for (std::uint16_t h = 1; h <= TKivUDP::kMaxPeers; ++h) {
      if (endpoint.Peer(h).port == client.LocalPort()) {
        endpoint.Adopt(h);
        return h;
      }
    }
    std::abort();
  }
  ~World() {
    clients.clear();
    lobby.Stop();
    home.Stop();
    role.reset();
    host.reset();
    audit.reset();
    lobby_store.reset();
    ctx.reset();
    store.reset();
    RemoveFiles();
  }
  void RemoveFiles() const {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }

  // One message on lobby connection `connection`; aborts when a reply or the money is wrong.
  void Answer(std::size_t connection, const std::vector<std::uint8_t>& message) {
    if (message.size() < 4) return;  // the router drops it before any handler
    const TRequest request{lobby, lobby_handles[connection], LoadU32(message.data()),
                           RecordReader(message.data(), message.size())};
    std::vector<Bytes> replies;
    role->Answer(request, replies);
    for (const Bytes& reply : replies) {
      if (reply.size() < 4) std::abort();
      const std::uint32_t code = LoadU32(reply.data());
      if (reply.size() > LongestReply(code, categories) || !Readable(code, reply)) std::abort();
    }
    CheckMoney();
  }

  // The accounts' balances and what the rooms cost add up to the start; the ledger's payments to
  // the service are the room payments.
  void CheckMoney() {
    std::int64_t total = 0;
    for (std::uint32_t code : kAccounts) {
      std::optional<TAccount> a = store->Find(code);
      if (!a || a->money < 0) std::abort();
      total += a->money;
    }
    const std::int64_t paid = audit->Query("SELECT COALESCE(SUM(amount), 0) FROM lobby_payments").Int(0, 0);
    const std::int64_t ledger =
        audit->Query("SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE to_code = 0").Int(0, 0);
    if (total + paid != kStartMoney * static_cast<std::int64_t>(std::size(kAccounts)) || ledger != paid)
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Building a world makes the schema and the demo lobby and costs three hashes.
  static const std::string path = ScratchPath("kiv-lobby-server-fuzz", ".db").string();
  static TRenewedWorld<World> worlds(500);
  World& world = worlds.Get(false, path);
  ForEachStep(data, size, THead::kIndexed, [&](const TFuzzStep& step) {
    world.Answer(step.selector & 3,
                 step.Message(!(step.selector & 4), kCodes[step.index % std::size(kCodes)]));
  });
  return 0;
}
