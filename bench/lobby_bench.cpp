// bench/run lobby: the lobby role of kivora-server (release build, its own process) against the
// same queries run directly on the lobby store, on SQLite and on a private PostgreSQL cluster.
//
// The lobby holds 10 000 live rooms in 200 categories (20 top-level categories of 9 subcategories
// each; every room sits in one subcategory and counts in its top-level category too, so a
// top-level category lists 500 rooms, a subcategory about 55). Room i is named "房间" and i in
// five digits, owned by one of the clients (10 rooms each), has people in it (the people counts
// every search and page reports are summed over all of them) and is placed on the server's node,
// as after its first entry. 1 000 protocol clients (each its own transport endpoint, spread over
// five loopback addresses, as an endpoint takes at most 256 connections from one address) sign in
// with the minimum password-hash cost and connect to the lobby the login reply names; all stay
// connected through the run.
//
// The queries of each kind are drawn at random (fixed seed) beforehand:
//   category_page   0x50006 kind 0: a page (15 rooms) of a random category, a random page of it;
//   search_number   0x50006 kind 1: a random room by its number;
//   search_owner    0x50006 kind 2: the rooms of a random client (10 rooms);
//   search_name     0x50006 kind 3: the rooms whose name holds three random digits (20 matches, 120
//                   when the digits begin with 0; the first page of them);
//   enter           0x50016: entering a random room (admitted, result 0).
// Every reply is checked (user, kind, page, rooms, result); a wrong one fails the run.
//
// Figures, per kind and per database (sqlite, postgresql):
//   <kind>_per_s_<db>   answered requests per second with the server busy: --concurrency C
//                       (default 16) driver threads, each with one request outstanding at a time,
//                       every request from the next of the 1 000 clients in turn;
//   <kind>_p50_ms_<db>  median and 99th percentile of a request's round trip (the client's send
//   <kind>_p99_ms_<db>  until it holds the reply) with one request outstanding at a time, again
//                       from each of the clients in turn: what the transport and the role take.
// Each runs for --seconds N (default 5) after a one-second warm-up. The peer "store_direct" is the
// same query list through the store calls the lobby role makes for it, one after the other from
// one thread in this process (as the role's one dispatch thread makes them), without transport or
// role: a page is Category + Search, a search Search, with PeopleByCategory (the count of everyone
// in a live room) at most once a second; an enter Room, OnList (black list, deputy,
// administrators) and PlaceRoom. The ratio is what the transport and the role add. The table on
// stderr also shows the round trips under load. The PostgreSQL figures are null, with the reason
// on stderr, when no cluster can start.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text_checks.h"
#include "lobby_rules.h"
#include "lobby_schema.h"
#include "lobby_store.h"
#include "password_hash.h"
#include "pg_cluster.h"
#include "protocol/lobby.h"
#include "protocol_client.h"
#include "report.h"
#include "server_process.h"
#include "sql_link.h"
#include "store.h"
#include "test_dir.h"

namespace {

using namespace kiv;
using Clock = std::chrono::steady_clock;
namespace lw = lobby_wire;

constexpr std::uint32_t kFirstClient = 60001;
constexpr const char* kPassword = "bench-pass";
constexpr const char* kNode = "bench";
constexpr int kTopCategories = 20, kSubcategoriesEach = 9;
constexpr int kRooms = 10000;
constexpr std::uint32_t kFirstRoom = 1001;
constexpr int kClientsPerAddress = 200;
constexpr std::uint32_t kReplyTimeoutMs = 30000;
// A measurement's longest run: the server ages out a connection silent for 20 s or more.
constexpr double kMaxPhaseSeconds = 12;

struct TOptions {
  int clients = 1000;
  int concurrency = 16;
  double seconds = 5;
};

// ---- the lobby's contents -------------------------------------------------------------------------

std::uint16_t TopCategory(int t) { return static_cast<std::uint16_t>(t + 1); }
std::uint16_t Subcategory(int t, int k) { return static_cast<std::uint16_t>(100 * (t + 1) + k + 1); }

struct TRoomPlace {
  std::uint16_t category, subcategory;
};
TRoomPlace PlaceOf(int room_index) {
  const int s = room_index % (kTopCategories * kSubcategoriesEach);
  return {TopCategory(s / kSubcategoriesEach), Subcategory(s / kSubcategoriesEach, s % kSubcategoriesEach)};
}
std::string RoomName(int room_index) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", room_index);
  return std::string("房间") + digits;
}

// The rooms of each category (a room counts in its subcategory and its top-level category).
std::vector<std::pair<std::uint16_t, int>> CategorySizes() {
  std::vector<std::pair<std::uint16_t, int>> sizes;
  for (int t = 0; t < kTopCategories; ++t) {
    sizes.push_back({TopCategory(t), 0});
    for (int k = 0; k < kSubcategoriesEach; ++k) sizes.push_back({Subcategory(t, k), 0});
  }
  for (int i = 0; i < kRooms; ++i) {
    const TRoomPlace p = PlaceOf(i);
    for (auto& [id, count] : sizes)
      if (id == p.category || id == p.subcategory) ++count;
  }
  return sizes;
}

// The accounts, then the lobby's tables in one transaction: categories, rooms and
// the placement of every room on the node.
bool Seed(const std::string& location, int clients) {
  try {
    std::unique_ptr<server::IAccountStore> accounts = server::OpenStore(location);
    accounts->MigratePart("lobby", server::kLobbyPart.steps);
    server::TPasswordHasher hasher(server::THashCost::kMin);
    server::TAccount a;
    a.password_hash = hasher.Hash(MD5(kPassword, 2));
    for (int i = 0; i < clients; ++i) {
      a.code = kFirstClient + static_cast<std::uint32_t>(i);
      a.nickname = "用户" + std::to_string(a.code);
      if (accounts->Create(a) != a.code) return false;
    }
    std::unique_ptr<server::ISqlLink> db = server::OpenSqlLink(location, "bench");
    using V = std::vector<server::TSqlValue>;
    server::TSqlTransaction t(*db);
    for (int top = 0; top < kTopCategories; ++top) {
      db->Run("INSERT INTO lobby_categories (id, parent, name, kind) VALUES (?1, 0, ?2, 0)",
              V{std::int64_t{TopCategory(top)}, "分类" + std::to_string(top + 1)});
      for (int k = 0; k < kSubcategoriesEach; ++k)
        db->Run("INSERT INTO lobby_categories (id, parent, name, kind) VALUES (?1, ?2, ?3, 0)",
                V{std::int64_t{Subcategory(top, k)}, std::int64_t{TopCategory(top)},
                  "子分类" + std::to_string(Subcategory(top, k))});
    }
    const double yesterday = server::lobby::DayCount(std::time(nullptr)) - 1;
    for (int i = 0; i < kRooms; ++i) {
      const std::int64_t id = kFirstRoom + i;
      const TRoomPlace p = PlaceOf(i);
      const std::int64_t owner = kFirstClient + i % clients;
      db->Run(
          "INSERT INTO lobby_rooms (id, name, category, subcategory, max_members, max_speakers, owner, "
          "description, rent_start, open_days) VALUES (?1, ?2, ?3, ?4, 100, 5, ?5, ?6, ?7, 365)",
          V{id, RoomName(i), std::int64_t{p.category}, std::int64_t{p.subcategory}, owner,
            "一个测试聊天室 " + std::to_string(id), yesterday});
      db->Run("INSERT INTO room_placements (room, node) VALUES (?1, ?2)", V{id, std::string(kNode)});
    }
    db->Run("UPDATE lobby_next_room SET next = ?1", V{std::int64_t{kFirstRoom + kRooms}});
    t.Commit();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeding failed: %s\n", e.what());
    return false;
  }
}

// The people in every room, as the room role reports them: written once the server runs, since a
// starting room node counts nobody in the rooms placed on it.
bool SeedPeople(const std::string& location) {
  try {
    std::unique_ptr<server::ISqlLink> db = server::OpenSqlLink(location, "bench");
    server::TSqlTransaction t(*db);
    for (int i = 0; i < kRooms; ++i)
      db->Run(
          "INSERT INTO room_people (room, people) VALUES (?1, ?2) ON CONFLICT (room) DO UPDATE SET people = "
          "excluded.people",
          std::vector<server::TSqlValue>{std::int64_t{kFirstRoom + i}, std::int64_t{i % 37}});
    t.Commit();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeding the people failed: %s\n", e.what());
    return false;
  }
}

// ---- the queries ------------------------------------------------------------------------------------

enum class TKind { kCategoryPage, kSearchNumber, kSearchOwner, kSearchName, kEnter };
struct TKindInfo {
  TKind kind;
  const char* name;
};
constexpr TKindInfo kKinds[] = {{TKind::kCategoryPage, "category_page"},
                                {TKind::kSearchNumber, "search_number"},
                                {TKind::kSearchOwner, "search_owner"},
                                {TKind::kSearchName, "search_name"},
                                {TKind::kEnter, "enter"}};

struct TQuery {
  std::uint32_t value = 0;  // category, room or owner
  std::uint32_t page = 0;   // a category page
  std::string name;         // a name search
};

std::vector<TQuery> DrawQueries(TKind kind, int clients, std::mt19937& random) {
  static const std::vector<std::pair<std::uint16_t, int>> sizes = CategorySizes();
  const std::size_t per_page = server::lobby::kRoomsPerPage;
  std::vector<TQuery> queries(20000);
  for (TQuery& q : queries) {
    switch (kind) {
      case TKind::kCategoryPage: {
        const auto& [category, rooms] = sizes[random() % sizes.size()];
        const auto pages =
            static_cast<std::uint32_t>((static_cast<std::size_t>(rooms) + per_page - 1) / per_page);
        q.value = category;
        q.page = 1 + random() % pages;
        break;
      }
      case TKind::kSearchNumber:
      case TKind::kEnter:
        q.value = kFirstRoom + random() % kRooms;
        break;
      case TKind::kSearchOwner:
        q.value = kFirstClient + random() % static_cast<std::uint32_t>(std::min(clients, kRooms));
        break;
      case TKind::kSearchName: {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(random() % 1000));
        q.name = digits;
        break;
      }
    }
  }
  return queries;
}

// ---- measuring ----------------------------------------------------------------------------------------

struct TFigures {
  double per_second = NAN, p50_ms = NAN, p99_ms = NAN;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `one(thread, query)` from `threads` threads over `queries` for `seconds`; one returns false
// for a wrong answer, which fails the whole run (no figures).
TFigures Drive(int threads, double seconds, const std::vector<TQuery>& queries,
               const std::function<bool(int, const TQuery&)>& one) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> drivers;
  for (int t = 0; t < threads; ++t)
    drivers.emplace_back([&, t] {
      while (!failed && Clock::now() < deadline) {
        const TQuery& q = queries[next++ % queries.size()];
        const auto sent = Clock::now();
        if (!one(t, q)) {
          failed = true;
          return;
        }
        samples[static_cast<std::size_t>(t)].push_back(Ms(Clock::now() - sent));
      }
    });
  for (auto& d : drivers) d.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return {};
  std::vector<double> all;
  for (const auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  if (all.empty()) return {};
  std::sort(all.begin(), all.end());
  return {static_cast<double>(all.size()) / elapsed, all[all.size() / 2],
          all[std::min(all.size() - 1, all.size() * 99 / 100)]};
}

// ---- through the server --------------------------------------------------------------------------------

struct TClient {
  explicit TClient(const std::string& address) : client(address) {}
  testing::TProtocolClient client;
  std::uint32_t code = 0;
  std::uint16_t home = 0, lobby = 0;
};

// Signs the client in and connects it to the lobby, which keeps the connection once it served it.
bool JoinLobby(TClient& c, const WireAddress& login, std::uint32_t code) {
  c.code = code;
  testing::TProtocolClient::SignIn s = c.client.SignInVia(login, {code, kPassword}, 600000);
  if (!s.ok()) return false;
  c.home = s.home;
  c.lobby = c.client.Connect(s.lobby, 30000);
  return c.lobby != 0 &&
         c.client.Ask(c.lobby, lw::BuildCategoriesRequest(), lw::kCategories, kReplyTimeoutMs).has_value();
}

bool CheckSearch(const std::optional<Bytes>& reply, std::uint32_t user, std::uint8_t kind, const TQuery& q) {
  if (!reply) return false;
  std::optional<lw::TSearchResult> r = lw::ReadSearchResult(*reply);
  if (!r || r->user != user || r->kind != kind || r->rooms.empty()) return false;
  switch (kind) {
    case lw::kSearchCategory:
      return r->page == q.page && r->category == q.value;
    case lw::kSearchNumber:
      return r->rooms.size() == 1 && r->rooms[0].room == q.value;
    case lw::kSearchOwner:
      return r->rooms[0].owner == q.value;
    default:
      return r->rooms[0].name.find(q.name) != std::string::npos;
  }
}

// One request of `kind` from client `c` and the check of its reply.
bool AskServer(TClient& c, TKind kind, const TQuery& q) {
  if (kind == TKind::kEnter) {
    lw::TEnter m;
    m.room = q.value;
    m.user = c.code;
    m.nickname = "用户";
    std::optional<Bytes> reply = c.client.Ask(c.lobby, lw::BuildEnter(m), lw::kEnterReply, kReplyTimeoutMs);
    std::optional<lw::TEnterReply> r = reply ? lw::ReadEnterReply(*reply) : std::nullopt;
    return r && r->result == 0 && r->room == q.value;
  }
  lw::TSearch m;
  m.user = c.code;
  switch (kind) {
    case TKind::kCategoryPage:
      m.kind = lw::kSearchCategory;
      m.category = q.value;
      m.page = q.page;
      break;
    case TKind::kSearchNumber:
      m.kind = lw::kSearchNumber;
      m.room = q.value;
      break;
    case TKind::kSearchOwner:
      m.kind = lw::kSearchOwner;
      m.owner = q.value;
      break;
    default:
      m.kind = lw::kSearchName;
      m.name = q.name;
      break;
  }
  return CheckSearch(c.client.Ask(c.lobby, lw::BuildSearch(m), lw::kSearchResult, kReplyTimeoutMs), c.code,
                     m.kind, q);
}

// The clients, signed in, and what keeps them so: the test clients' transports send no keep-alives
// of their own, and the server ages out a connection silent for 20 to 30 s. While the clients join,
// a thread has every joined one say its state to its home connection and send its lobby
// connection a message the lobby ignores, every few seconds; after that Refresh does the same
// before each measurement, which lasts at most kMaxPhaseSeconds.
class TCrowd {
 public:
  bool Join(const WireAddress& login, int clients) {
    for (int i = 0; i < clients; ++i)
      clients_.push_back(std::make_unique<TClient>("127.0.0." + std::to_string(1 + i / kClientsPerAddress)));
    joined_ = std::vector<std::atomic<bool>>(clients_.size());
    std::atomic<bool> joining{true};
    std::thread keeper([&] {
      while (joining) {
        Refresh();
        for (int k = 0; k < 40 && joining; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::atomic<int> next{0}, ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t)
      threads.emplace_back([&] {
        for (int i; (i = next++) < clients;) {
          if (!JoinLobby(*clients_[static_cast<std::size_t>(i)], login,
                         kFirstClient + static_cast<std::uint32_t>(i)))
            continue;
          joined_[static_cast<std::size_t>(i)] = true;
          ++ok;
        }
      });
    for (auto& t : threads) t.join();
    joining = false;
    keeper.join();
    if (ok != clients) std::fprintf(stderr, "only %d of %d clients joined the lobby\n", ok.load(), clients);
    return ok == clients;
  }
  void Refresh() {
    const Bytes ignored(4, 0);
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (!joined_[i]) continue;
      TClient& c = *clients_[i];
      c.client.Send(c.home, testing::UserState(c.code, 1));
      c.client.Send(c.lobby, ignored);
    }
  }
  TClient& At(std::size_t i) { return *clients_[i]; }
  std::size_t Size() const { return clients_.size(); }

 private:
  std::vector<std::unique_ptr<TClient>> clients_;
  std::vector<std::atomic<bool>> joined_;
};

}  // namespace
namespace {

// ---- directly on the store --------------------------------------------------------------------------

// The store calls the lobby role makes for each query (see lobby_role.cpp), without a reply. One
// thread at a time, as the role's dispatch thread.
class TStoreCaller {
 public:
  explicit TStoreCaller(server::ILobbyStore& store) : store_(store) {}

  bool Ask(TKind kind, const TQuery& q, std::uint32_t user) {
    const std::time_t wall = std::time(nullptr);
    const double now = server::lobby::DayCount(wall);
    if (kind == TKind::kEnter) {
      std::optional<server::TLobbyRoom> room = store_.Room(q.value);
      if (!room || room->Expired(now) || store_.OnList(room->id, server::TRoomList::kBlack, user))
        return false;
      if (user != room->owner) {
        store_.OnList(room->id, server::TRoomList::kDeputy, user);
        store_.OnList(room->id, server::TRoomList::kManagers, user);
      }
      return store_.PlaceRoom(room->id, static_cast<std::int64_t>(wall)).has_value();
    }
    server::TRoomQuery query;
    query.now = now;
    query.limit = server::lobby::kRoomsPerPage;
    query.value = q.value;
    switch (kind) {
      case TKind::kCategoryPage:
        if (!store_.Category(static_cast<std::uint16_t>(q.value))) return false;
        query.by = server::TRoomQuery::kCategory;
        query.offset = (q.page - 1) * server::lobby::kRoomsPerPage;
        break;
      case TKind::kSearchNumber:
        query.by = server::TRoomQuery::kNumber;
        break;
      case TKind::kSearchOwner:
        query.by = server::TRoomQuery::kOwner;
        break;
      default:
        query.by = server::TRoomQuery::kName;
        query.name = q.name;
        break;
    }
    // The role counts everyone in a live room for a search at most once a second.
    if (!counted_ || Clock::now() - *counted_ >= std::chrono::seconds(1)) {
      std::uint64_t people = 0;
      for (const server::TCategoryPeople& p : store_.PeopleByCategory(now)) people += p.people;
      if (people == 0) return false;
      counted_ = Clock::now();
    }
    return !store_.Search(query).rooms.empty();
  }

 private:
  server::ILobbyStore& store_;
  std::optional<Clock::time_point> counted_;
};

// ---- one database ---------------------------------------------------------------------------------------

struct TKindFigures {
  TFigures ours, direct;
};
using TDatabaseFigures = std::vector<TKindFigures>;  // by kKinds

struct TServerNode {
  testing::TServerProcess process;
  ~TServerNode() {
    if (process.Running()) {
      process.Signal(SIGTERM);
      process.Wait();
    }
  }
};

// Seeds the database at `location`, starts the server on it, joins the clients and measures every
// kind through the server and on the store. Empty when anything failed.
std::optional<TDatabaseFigures> MeasureDatabase(const std::string& location, const std::string& store_option,
                                                const std::filesystem::path& data, const TOptions& options) {
  if (!Seed(location, options.clients)) return std::nullopt;
  TServerNode node;
  std::vector<std::string> args{
      "--data",     data.string(), "--login-port",  "0",  "--home-port", "0",   "--lobby-port",   "0",
      "--web-port", "0",           "--update-port", "0",  "--hash-cost", "min", "--sign-in-rate", "0",
      "--announce", "127.0.0.1",   "--node",        kNode};
  if (!store_option.empty()) args.insert(args.end(), {"--store", store_option});
  std::string error;
  if (!node.process.Start(testing::ServerBinary(), args, 60000, &error)) {
    std::fprintf(stderr, "kivora-server did not start: %s\n", error.c_str());
    return std::nullopt;
  }
  if (!SeedPeople(location)) return std::nullopt;
  TCrowd crowd;
  if (!crowd.Join(node.process.Login(), options.clients)) return std::nullopt;
  std::unique_ptr<server::ILobbyStore> store = server::OpenLobbyStore(location);

  TDatabaseFigures figures;
  std::mt19937 random(35);
  for (const TKindInfo& info : kKinds) {
    const std::vector<TQuery> queries = DrawQueries(info.kind, options.clients, random);
    // With C driver threads, thread t asks from clients t, t + C, t + 2C, … in turn: never two
    // requests at once from one client.
    auto through_server = [&](int threads) {
      const auto width = static_cast<std::size_t>(threads);
      auto turns = std::make_shared<std::vector<std::size_t>>(width);
      return [&, width, turns](int t, const TQuery& q) {
        const auto thread = static_cast<std::size_t>(t);
        const std::size_t turn = (*turns)[thread]++ % (crowd.Size() / width);
        return AskServer(crowd.At(thread + width * turn), info.kind, q);
      };
    };
    TStoreCaller caller(*store);
    auto on_store = [&](int, const TQuery& q) { return caller.Ask(info.kind, q, kFirstClient); };
    auto phase = [&](int threads, double seconds, const std::function<bool(int, const TQuery&)>& one) {
      crowd.Refresh();
      return Drive(threads, seconds, queries, one);
    };
    phase(options.concurrency, 1, through_server(options.concurrency));  // warm-up
    const TFigures loaded = phase(options.concurrency, options.seconds, through_server(options.concurrency));
    const TFigures alone = phase(1, options.seconds, through_server(1));
    phase(1, 1, on_store);  // warm-up
    const TFigures direct = phase(1, options.seconds, on_store);
    if (std::isnan(loaded.per_second) || std::isnan(alone.per_second) || std::isnan(direct.per_second)) {
      std::fprintf(stderr, "%s: a wrong or missing answer\n", info.name);
      return std::nullopt;
    }
    std::fprintf(stderr,
                 "%-14s ours %7.0f/s (p50 %7.3f p99 %7.3f ms under load), alone p50 %7.3f p99 %7.3f ms;"
                 "   store %7.0f/s p50 %7.3f p99 %7.3f ms\n",
                 info.name, loaded.per_second, loaded.p50_ms, loaded.p99_ms, alone.p50_ms, alone.p99_ms,
                 direct.per_second, direct.p50_ms, direct.p99_ms);
    figures.push_back({{loaded.per_second, alone.p50_ms, alone.p99_ms}, direct});
  }
  return figures;
}

void PrintDatabase(const char* database, const std::optional<TDatabaseFigures>& figures) {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const std::string prefix = std::string(kKinds[i].name) + "_";
    const std::string suffix = std::string("_") + database;
    const TKindFigures f = figures ? (*figures)[i] : TKindFigures{};
    kivbench::Print({"lobby",
                     prefix + "per_s" + suffix,
                     "requests/s",
                     f.ours.per_second,
                     {{"store_direct", f.direct.per_second}}});
    kivbench::Print(
        {"lobby", prefix + "p50_ms" + suffix, "ms", f.ours.p50_ms, {{"store_direct", f.direct.p50_ms}}});
    kivbench::Print(
        {"lobby", prefix + "p99_ms" + suffix, "ms", f.ours.p99_ms, {{"store_direct", f.direct.p99_ms}}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--clients") == 0) options.clients = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
    if (std::strcmp(argv[i], "--concurrency") == 0)
      options.concurrency = std::clamp(std::atoi(argv[i + 1]), 1, 256);
    if (std::strcmp(argv[i], "--seconds") == 0)
      options.seconds = std::clamp(std::atof(argv[i + 1]), 0.5, kMaxPhaseSeconds - 1);
  }
  options.concurrency = std::min(options.concurrency, options.clients);
  bool ok = true;
  {
    std::fprintf(stderr, "SQLite:\n");
    TestDir dir;
    const std::optional<TDatabaseFigures> sqlite =
        MeasureDatabase((dir.path() / "kivora.db").string(), "", dir.path(), options);
    PrintDatabase("sqlite", sqlite);
    ok = ok && sqlite.has_value();
  }
  testing::TPgCluster cluster;
  if (!cluster.Available()) {
    std::fprintf(stderr, "PostgreSQL figures unavailable: %s\n", cluster.Reason().c_str());
    PrintDatabase("postgresql", std::nullopt);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "PostgreSQL:\n");
  const std::string url = cluster.CreateDatabase("bench_lobby");
  TestDir dir;
  const std::optional<TDatabaseFigures> pg =
      url.empty() ? std::nullopt : MeasureDatabase(url, url, dir.path(), options);
  PrintDatabase("postgresql", pg);
  return ok && pg ? 0 : 1;
}
