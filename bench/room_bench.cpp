// bench/run room: one room of kivora-server's room role filling up with 1 000 members, against the
// same bytes fanned out over plain TCP connections on loopback by one sender.
//
// The server runs as its own process (release build, SQLite, minimum password-hash cost): its
// resident memory is then the room's alone, not mixed with the 1 000 client transports of this
// process, and it runs as it is deployed. Its store holds the accounts and one open room of kind 2
// (two microphones) with room for all members. Each member is a protocol client of the testing
// library (its own transport endpoint, spread over five loopback addresses as an endpoint takes at
// most 256 connections from one address): it signs in, then connects to the room server from the
// same socket (the room knows a member by its home session's address) and enters. Members do not
// enter the data server: nothing measured here passes through it. Clients keep nothing they receive
// in the room; a tap on their transport thread follows the member list as the room plug-in does
// (the list's entries, then every arrival and departure), and the echo of their own states.
//
// The members enter --concurrency C at a time (default 8), each sending its enter request as soon
// as the previous one of its thread holds its list. Figures (bench "room"):
//   list_p50_ms, list_p99_ms  a member's enter request sent until it holds the room's member list as
//                             the server sent it (the enter reply, every list datagram and the
//                             settings that follow them), over all members;
//   full_list_last_s          the first enter request sent until the last member knows all 1 000
//                             (from its list and the arrivals after it);
//   arrivals_per_s            the arrivals the room role sends (0x50019, one to every member already
//                             inside for each newcomer: 499 500 for 1 000) over full_list_last_s,
//                             all of them received;
//   memory_per_member_kib     the server's resident memory once all are inside minus before the first
//                             entered (all members signed in already), divided by the members: what
//                             a member costs the room role and its transport. No peer;
//   state_p50_ms, state_p99_ms with everyone inside: a member's state request (joining, then leaving
//                             the microphone queue, 0x50020 kind 6) sent until the room server's
//                             echo of it reaches that member (it goes to all 1 000), --states
//                             samples (default 400; fewer when 12 s are up), one at a time, from
//                             the members in turn, with no keep-alives sent meanwhile.
// The peer "tcp_fanout" is the floor of the same fan-out without the room: 1 000 TCP connections
// (TCP_NODELAY) on loopback in this process, one sender thread writing, for each newcomer in turn,
// the bytes a newcomer gets (enter reply, member-list datagrams of the room as it then is, settings)
// to it and one arrival to each earlier receiver, and one receiver thread (epoll) counting the bytes
// of all. Its list figures are from the sender starting a newcomer's bytes until that receiver has
// them, its last figure until every receiver has all its bytes; its state round trip is a 40-byte
// message written by one receiver, read by the sender and written to all 1 000, until it is back
// at the first.
// The table on stderr also shows the CPU seconds the server and this process (the members'
// transports) spent while the members entered: on a machine of few cores the simulated members take
// most of it, which bounds every figure of ours.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text_checks.h"
#include "hostile_scenarios.h"
#include "lobby_rules.h"
#include "lobby_schema.h"
#include "password_hash.h"
#include "protocol/lobby.h"
#include "protocol/room.h"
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
namespace rw = room_wire;

constexpr std::uint32_t kFirstMember = 70001;
constexpr std::uint32_t kOwner = 70000;  // owns the room, never enters
constexpr std::uint32_t kRoom = 1001;
constexpr const char* kPassword = "bench-pass";
constexpr int kMembersPerAddress = 200;
constexpr auto kWait = std::chrono::seconds(30);
// The longest the member states are measured: the server ages out a session silent for 20 s.
constexpr auto kStatePhase = std::chrono::seconds(12);

struct TOptions {
  int members = 1000;
  int concurrency = 8;
  int states = 400;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, int p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

// CPU seconds (user and system) process `pid` has used; 0 when it cannot be read.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Nickname(std::uint32_t code) { return "成员" + std::to_string(code); }

// ---- the room --------------------------------------------------------------------------------------

// The accounts and the room, with room for everyone.
bool Seed(const std::string& location, int members) {
  try {
    std::unique_ptr<server::IAccountStore> accounts = server::OpenStore(location);
    accounts->MigratePart("lobby", server::kLobbyPart.steps);
    server::TPasswordHasher hasher(server::THashCost::kMin);
    server::TAccount a;
    a.password_hash = hasher.Hash(MD5(kPassword, 2));
    for (int i = -1; i < members; ++i) {
      a.code = kFirstMember + static_cast<std::uint32_t>(i);
      a.nickname = Nickname(a.code);
      if (accounts->Create(a) != a.code) return false;
    }
    std::unique_ptr<server::ISqlLink> db = server::OpenSqlLink(location, "bench");
    using V = std::vector<server::TSqlValue>;
    db->Run("INSERT INTO lobby_categories (id, parent, name, kind) VALUES (1, 0, '分类', 0)", V{});
    db->Run(
        "INSERT INTO lobby_rooms (id, name, category, subcategory, max_members, max_speakers, owner, "
        "description, rent_start, open_days, kind) VALUES (?1, '大厅', 1, 1, ?2, 2, ?3, '一个测试聊天室', "
        "?4, "
        "365, 2)",
        V{std::int64_t{kRoom}, std::int64_t{members}, std::int64_t{kOwner},
          server::lobby::DayCount(std::time(nullptr)) - 1});
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeding failed: %s\n", e.what());
    return false;
  }
}

// What the members' transport threads tell the driver.
struct TSignals {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::int64_t> arrivals{0};
  std::atomic<int> complete{0};
  void Notify() {
    { std::lock_guard lock(mutex); }
    changed.notify_all();
  }
  template <class F>
  bool WaitUntil(F done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, done);
  }
};

// A member: its client, and what its tap follows (written on the client's transport thread).
struct TMember {
  TMember(const std::string& address, std::uint32_t code, int members)
      : client(address), code(code), known(static_cast<std::size_t>(members)) {}
  // The tap goes first: the transport's thread may run it until then.
  ~TMember() { client.SetTap(nullptr); }
  TMember(const TMember&) = delete;
  TMember& operator=(const TMember&) = delete;
  testing::TProtocolClient client;
  std::uint32_t code;
  std::atomic<std::uint16_t> home{0}, room{0};
  Clock::time_point enter_sent, list_held, all_known;
  std::atomic<bool> listed{false}, refused{false};
  std::atomic<std::uint32_t> echoes{0};  // own queue states echoed back
  // The tap's own.
  std::vector<bool> known;
  int known_count = 0;

  void Know(std::uint32_t user, bool in) {
    if (user < kFirstMember || user - kFirstMember >= known.size()) return;
    const std::size_t at = user - kFirstMember;
    if (known[at] == in) return;
    known[at] = in;
    known_count += in ? 1 : -1;
  }

  // Follows the room's messages as the room plug-in does; keeps none.
  bool Tap(std::uint16_t handle, std::span<const std::uint8_t> message, TSignals& signals) {
    if (handle != room || message.size() < 4) return true;
    const bool was_complete = known_count == static_cast<int>(known.size());
    switch (LoadU32(message.data())) {
      case rw::kEnterReply:
        if (std::optional<rw::TEnterReply> r = rw::ReadEnterReply(message); !r || r->result != 0) {
          refused = true;
          signals.Notify();
        }
        break;
      case rw::kMemberList:
        if (std::optional<rw::TMemberList> list = rw::ReadMemberList(message))
          for (const rw::TMemberEntry& e : list->members) Know(e.user, true);
        break;
      case rw::kRoomSetup:
        if (!listed) {
          list_held = Clock::now();
          listed = true;
          signals.Notify();
        }
        break;
      case rw::kMemberEnterLeave:
        if (std::optional<rw::TMemberEnterLeave> m = rw::ReadMemberEnterLeave(message)) {
          Know(m->member.user, m->entered);
          if (m->entered) ++signals.arrivals;
        }
        break;
      case rw::kMemberState:
        if (std::optional<rw::TMemberState> s = rw::ReadMemberState(message);
            s && s->target == code && s->kind == static_cast<std::uint8_t>(rw::TStateKind::kQueue)) {
          ++echoes;
          signals.Notify();
        }
        break;
      default:
        break;
    }
    if (!was_complete && known_count == static_cast<int>(known.size())) {
      all_known = Clock::now();
      ++signals.complete;
      signals.Notify();
    }
    return true;
  }

  Bytes Entry() const {
    lw::TEnter m;
    m.room = kRoom;
    m.user = code;
    m.nickname = Nickname(code);
    m.password_digest = testing::PasswordDigest(kPassword);
    m.machine_digest = testing::MachineDigest();
    return lw::BuildEnter(m);
  }
  Bytes QueueState(std::uint8_t value) const {
    return rw::BuildMemberState({kRoom, code, code, static_cast<std::uint8_t>(rw::TStateKind::kQueue), value,
                                 testing::PasswordDigest(kPassword), 0});
  }
};

struct TFigures {
  double list_p50 = NAN, list_p99 = NAN, last_s = NAN, arrivals_per_s = NAN;
  double memory_kib = NAN, state_p50 = NAN, state_p99 = NAN;
};

// Keeps the members' sessions: the test clients send no keep-alives of their own, and the server
// ages out a connection silent for 20 s or more. Their home connections say their state, their room
// connections send a message the room ignores.
void Refresh(std::vector<std::unique_ptr<TMember>>& members) {
  const Bytes ignored(4, 0);
  for (auto& m : members) {
    if (m->home) m->client.Send(m->home, testing::UserState(m->code, 1));
    if (m->room) m->client.Send(m->room, ignored);
  }
}

// Refreshes the members every few seconds while it lives.
class TKeeper {
 public:
  explicit TKeeper(std::vector<std::unique_ptr<TMember>>& members)
      : thread_([this, &members] {
          std::unique_lock lock(mutex_);
          while (!stop_.wait_for(lock, std::chrono::seconds(4), [this] { return stopping_; }))
            Refresh(members);
        }) {}
  ~TKeeper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  TKeeper(const TKeeper&) = delete;
  TKeeper& operator=(const TKeeper&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

bool SignIn(std::vector<std::unique_ptr<TMember>>& members, const WireAddress& login) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < members.size();) {
        TMember& m = *members[i];
        testing::TProtocolClient::SignIn s = m.client.SignInVia(login, {m.code, kPassword}, 600000);
        if (!s.ok()) continue;
        m.home = s.home;
        ++ok;
      }
    });
  for (auto& t : threads) t.join();
  if (ok != static_cast<int>(members.size()))
    std::fprintf(stderr, "only %d of %zu members signed in\n", ok.load(), members.size());
  return ok == static_cast<int>(members.size());
}

struct TServerNode {
  testing::TServerProcess process;
  ~TServerNode() {
    if (process.Running()) {
      process.Signal(SIGTERM);
      process.Wait();
    }
  }
};

std::optional<TFigures> MeasureRoom(const TOptions& options) {
  TestDir dir;
  if (!Seed((dir.path() / "kivora.db").string(), options.members)) return std::nullopt;
  TServerNode node;
  std::string error;
  if (!node.process.Start(testing::ServerBinary(), {"--data",         dir.path().string(),
                                                    "--login-port",   "0",
                                                    "--home-port",    "0",
                                                    "--lobby-port",   "0",
                                                    "--room-port",    "0",
                                                    "--data-port",    "0",
                                                    "--web-port",     "0",
                                                    "--update-port",  "0",
                                                    "--hash-cost",    "min",
                                                    "--sign-in-rate", "0",
                                                    "--announce",     "127.0.0.1"},
                          60000, &error)) {
    std::fprintf(stderr, "kivora-server did not start: %s\n", error.c_str());
    return std::nullopt;
  }
  TSignals signals;
  std::vector<std::unique_ptr<TMember>> members;
  for (int i = 0; i < options.members; ++i)
    members.push_back(std::make_unique<TMember>("127.0.0." + std::to_string(1 + i / kMembersPerAddress),
                                                kFirstMember + static_cast<std::uint32_t>(i),
                                                options.members));
  std::optional<TKeeper> keeper;
  keeper.emplace(members);
  if (!SignIn(members, node.process.Login())) return std::nullopt;
  for (auto& m : members)
    m->client.SetTap(
        [&signals, member = m.get()](std::uint16_t handle, std::span<const std::uint8_t> message) {
          return member->Tap(handle, message, signals);
        });
  const std::uint64_t before_kib = testing::ResidentKiB(node.process.Pid());
  const double server_cpu = CpuSeconds(node.process.Pid()), own_cpu = CpuSeconds(::getpid());

  // Entering.
  const WireAddress room_server = node.process.Room();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now();
  for (int t = 0; t < options.concurrency; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; !failed && (i = next++) < members.size();) {
        TMember& m = *members[i];
        const std::uint16_t room = m.client.Connect(room_server, 30000);
        m.room = room;
        m.enter_sent = Clock::now();
        if (room == 0 || !m.client.Send(room, m.Entry()) ||
            !signals.WaitUntil([&] { return m.listed || m.refused; }) || m.refused) {
          std::fprintf(stderr, "member %u did not enter\n", m.code);
          failed = true;
        }
      }
    });
  for (auto& t : threads) t.join();
  if (failed) return std::nullopt;
  if (!signals.WaitUntil([&] { return signals.complete == options.members; })) {
    std::fprintf(stderr, "only %d of %d members know everyone\n", signals.complete.load(), options.members);
    return std::nullopt;
  }
  TFigures f;
  std::vector<double> lists;
  Clock::time_point last = start;
  for (auto& m : members) {
    lists.push_back(Ms(m->list_held - m->enter_sent));
    last = std::max(last, m->all_known);
  }
  f.list_p50 = Percentile(lists, 50);
  f.list_p99 = Percentile(lists, 99);
  f.last_s = std::chrono::duration<double>(last - start).count();
  f.arrivals_per_s = static_cast<double>(signals.arrivals) / f.last_s;
  const std::uint64_t after_kib = testing::ResidentKiB(node.process.Pid());
  f.memory_kib = (static_cast<double>(after_kib) - static_cast<double>(before_kib)) / options.members;
  std::fprintf(stderr,
               "entering: %d members, %lld arrivals, server %llu -> %llu KiB; CPU: server %.1f s, members "
               "%.1f s\n",
               options.members, static_cast<long long>(signals.arrivals.load()),
               static_cast<unsigned long long>(before_kib), static_cast<unsigned long long>(after_kib),
               CpuSeconds(node.process.Pid()) - server_cpu, CpuSeconds(::getpid()) - own_cpu);

  // Member states with everyone inside, with no keep-alives among them: the sessions were refreshed
  // just before, and the phase ends well before the server would age them out.
  keeper.reset();
  Refresh(members);
  std::vector<double> states;
  const Clock::time_point end = Clock::now() + kStatePhase;
  for (int s = 0; s < options.states && Clock::now() < end; ++s) {
    TMember& m = *members[static_cast<std::size_t>(s / 2) % members.size()];
    const std::uint32_t echoes = m.echoes;
    const Clock::time_point sent = Clock::now();
    m.client.Send(m.room, m.QueueState(s % 2 == 0 ? 1 : 0));
    if (!signals.WaitUntil([&] { return m.echoes != echoes; })) {
      std::fprintf(stderr, "member %u's state did not come back\n", m.code);
      return std::nullopt;
    }
    states.push_back(Ms(Clock::now() - sent));
  }
  f.state_p50 = Percentile(states, 50);
  f.state_p99 = Percentile(states, 99);
  return f;
}

// ---- the TCP floor ---------------------------------------------------------------------------------

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads `size` bytes from a non-blocking socket, waiting as needed.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
  }
  return true;
}

void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// What the room server sends a newcomer that makes `size` members with it, as bytes.
Bytes NewcomerBytes(std::size_t size) {
  rw::TEnterReply reply;
  reply.room = kRoom;
  reply.name = "大厅";
  reply.max_speakers = 2;
  reply.description = "一个测试聊天室";
  reply.room_kind = 2;
  reply.owner = kOwner;
  reply.open_flag = lw::kRoomOpen;
  Bytes out = rw::BuildEnterReply(reply);
  for (std::size_t at = 0; at < size; at += rw::kMaxListEntries) {
    rw::TMemberList list;
    for (std::size_t i = at; i < std::min(size, at + rw::kMaxListEntries); ++i) {
      const auto code = kFirstMember + static_cast<std::uint32_t>(i);
      list.members.push_back({code, Nickname(code), 1, 0, {"127.0.0.1", 40000}, 0, rw::kRoleMember});
    }
    const Bytes b = rw::BuildMemberList(list);
    out.insert(out.end(), b.begin(), b.end());
  }
  lw::TRoomSetup settings;
  settings.type = 1;
  settings.room = kRoom;
  const Bytes b = lw::BuildRoomSetup(settings);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class TTcpFloor {
 public:
  ~TTcpFloor() {
    for (int fd : receivers_) ::close(fd);
    for (int fd : senders_) ::close(fd);
  }

  std::optional<TFigures> Measure(const TOptions& options) {
    const auto n = static_cast<std::size_t>(options.members);
    if (!Connect(n)) return std::nullopt;
    std::vector<Bytes> newcomer;
    std::vector<std::size_t> expected(n);
    for (std::size_t k = 0; k < n; ++k) {
      newcomer.push_back(NewcomerBytes(k + 1));
      expected[k] = newcomer[k].size() + (n - 1 - k) * rw::member_enter_leave::kSize;
    }
    const Bytes arrival = rw::BuildMemberEnterLeave(
        {true, {kFirstMember, Nickname(kFirstMember), 1, 0, {"127.0.0.1", 40000}, 0, 0}, 7});

    std::vector<Clock::time_point> started(n), listed(n), complete(n);
    std::thread receiver([&] { Receive(newcomer, expected, listed, complete); });
    const Clock::time_point start = Clock::now();
    bool ok = true;
    for (std::size_t k = 0; k < n && ok; ++k) {
      started[k] = Clock::now();
      ok = WriteAll(senders_[k], newcomer[k].data(), newcomer[k].size());
      for (std::size_t j = 0; j < k && ok; ++j) ok = WriteAll(senders_[j], arrival.data(), arrival.size());
    }
    receiver.join();
    if (!ok || !received_all_) return std::nullopt;
    TFigures f;
    std::vector<double> lists;
    Clock::time_point last = start;
    for (std::size_t k = 0; k < n; ++k) {
      lists.push_back(Ms(listed[k] - started[k]));
      last = std::max(last, complete[k]);
    }
    f.list_p50 = Percentile(lists, 50);
    f.list_p99 = Percentile(lists, 99);
    f.last_s = std::chrono::duration<double>(last - start).count();
    f.arrivals_per_s = static_cast<double>(n * (n - 1) / 2) / f.last_s;

    // A member state: up from one receiver, down to all of them.
    Bytes state(rw::member_state::kSize, 6), got(rw::member_state::kSize);
    std::vector<double> states;
    for (int s = 0; s < options.states; ++s) {
      const std::size_t k = static_cast<std::size_t>(s / 2) % n;
      const Clock::time_point sent = Clock::now();
      if (!WriteAll(receivers_[k], state.data(), state.size()) ||
          !ReadAll(senders_[k], got.data(), got.size()))
        return std::nullopt;
      for (int fd : senders_)
        if (!WriteAll(fd, got.data(), got.size())) return std::nullopt;
      if (!ReadAll(receivers_[k], got.data(), got.size())) return std::nullopt;
      states.push_back(Ms(Clock::now() - sent));
    }
    f.state_p50 = Percentile(states, 50);
    f.state_p99 = Percentile(states, 99);
    return f;
  }

 private:
  bool Connect(std::size_t n) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1024) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ::close(listener);
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const int r = ::socket(AF_INET, SOCK_STREAM, 0);
      if (r < 0 || ::connect(r, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      const int s = ::accept(listener, nullptr, nullptr);
      if (s < 0) {
        ::close(r);
        break;
      }
      SetNoDelay(r);
      SetNoDelay(s);
      ::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) | O_NONBLOCK);
      receivers_.push_back(r);
      senders_.push_back(s);
    }
    ::close(listener);
    return receivers_.size() == n;
  }

  // Counts every receiver's bytes until each has all it should get.
  void Receive(const std::vector<Bytes>& newcomer, const std::vector<std::size_t>& expected,
               std::vector<Clock::time_point>& listed, std::vector<Clock::time_point>& complete) {
    const std::size_t n = receivers_.size();
    const int poller = ::epoll_create1(0);
    for (std::size_t k = 0; k < n; ++k) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = k;
      ::epoll_ctl(poller, EPOLL_CTL_ADD, receivers_[k], &e);
    }
    std::vector<std::size_t> got(n, 0);
    std::size_t done = 0;
    std::vector<epoll_event> ready(256);
    std::vector<std::uint8_t> buffer(1 << 16);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (done < n && Clock::now() < deadline) {
      const int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 1000);
      for (int i = 0; i < count; ++i) {
        const std::size_t k = ready[static_cast<std::size_t>(i)].data.u64;
        for (ssize_t r; (r = ::recv(receivers_[k], buffer.data(), buffer.size(), 0)) > 0;) {
          const std::size_t before = got[k];
          got[k] += static_cast<std::size_t>(r);
          const Clock::time_point now = Clock::now();
          if (before < newcomer[k].size() && got[k] >= newcomer[k].size()) listed[k] = now;
          if (before < expected[k] && got[k] >= expected[k]) {
            complete[k] = now;
            ++done;
          }
        }
      }
    }
    ::close(poller);
    received_all_ = done == n;
  }

  std::vector<int> receivers_, senders_;
  bool received_all_ = false;
};

void PrintFigures(const std::optional<TFigures>& ours, const std::optional<TFigures>& tcp) {
  const TFigures o = ours.value_or(TFigures{});
  const TFigures t = tcp.value_or(TFigures{});
  kivbench::Print({"room", "list_p50_ms", "ms", o.list_p50, {{"tcp_fanout", t.list_p50}}});
  kivbench::Print({"room", "list_p99_ms", "ms", o.list_p99, {{"tcp_fanout", t.list_p99}}});
  kivbench::Print({"room", "full_list_last_s", "s", o.last_s, {{"tcp_fanout", t.last_s}}});
  kivbench::Print(
      {"room", "arrivals_per_s", "arrivals/s", o.arrivals_per_s, {{"tcp_fanout", t.arrivals_per_s}}});
  kivbench::Print({"room", "memory_per_member_kib", "KiB", o.memory_kib, {}});
  kivbench::Print({"room", "state_p50_ms", "ms", o.state_p50, {{"tcp_fanout", t.state_p50}}});
  kivbench::Print({"room", "state_p99_ms", "ms", o.state_p99, {{"tcp_fanout", t.state_p99}}});
}

void Describe(const char* who, const std::optional<TFigures>& f) {
  if (!f) {
    std::fprintf(stderr, "%-10s failed\n", who);
    return;
  }
  std::fprintf(stderr,
               "%-10s list p50 %8.3f p99 %8.3f ms, everyone full after %7.3f s, %9.0f arrivals/s, "
               "state p50 %7.3f p99 %7.3f ms\n",
               who, f->list_p50, f->list_p99, f->last_s, f->arrivals_per_s, f->state_p50, f->state_p99);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--members") == 0) options.members = std::clamp(std::atoi(argv[i + 1]), 2, 1000);
    if (std::strcmp(argv[i], "--concurrency") == 0)
      options.concurrency = std::clamp(std::atoi(argv[i + 1]), 1, 64);
    if (std::strcmp(argv[i], "--states") == 0) options.states = std::clamp(std::atoi(argv[i + 1]), 2, 100000);
  }
  // Two sockets a TCP receiver, and a socket and a few descriptors a client transport.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::optional<TFigures> ours = MeasureRoom(options);
  Describe("room", ours);
  const std::optional<TFigures> tcp = TTcpFloor().Measure(options);
  Describe("tcp_fanout", tcp);
  PrintFigures(ours, tcp);
  return ours && tcp ? 0 : 1;
}
