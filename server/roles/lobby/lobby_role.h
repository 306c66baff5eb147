// The lobby role: the room lobby's server on a UDP port of its own (default 9011), announced in the
// login reply. It serves the categories, searches and category pages, the user's room list and a
// room's details, creating and modifying rooms (paid from the user's balance), favourites,
// administrators, the black list, a room's settings, and entering a room: it answers with the
// addresses of the room node that hosts the room.
//
// Identity: a request acts for the signed-in user whose home session has the request's address and
// port (the client keeps every server connection on its one socket); a body's user code must be
// that user, or the request does nothing. Where the body carries the credential pair (create or
// modify, the list changes, the settings) it must be that user's too, checked once per connection
// through the host (TRoleHost::IdentityOf). Guests may look and enter; what needs the pair is
// refused them. The lobby keeps a connection it served (TEndpoint::Adopt); a stranger's ends.
//
// What the lobby changes of a room goes to the node that holds it (TRoomNews), which tells the
// room's members.
//
// Threads: every handler runs on the lobby endpoint's dispatch thread, one request after the other
// in the order a client sent them (a create is answered before the list asked after it); the admin
// commands on the admin thread; the node lease on its own thread. They share only the store and the
// session table, both thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "lobby_store.h"
#include "node_lease.h"
#include "protocol/lobby.h"
#include "role_host.h"

namespace kiv::server {

// What the lobby changed of a room, once the store has it: its fields (a modification, the admin's
// freeze, warning, closing or opening), its settings, or a notice the admin left for its members.
enum class TRoomNews : std::uint8_t { kChanged = 1, kSettings = 2, kNotice = 3 };

class TLobbyRole final : public TRole {
 public:
  // Told the user's new balance after a room was paid for (the home role tells the client).
  using TBalanceChanged = std::function<void(std::uint32_t user, std::int64_t money)>;
  // Told what changed of a room (on the thread that changed it).
  using TRoomNewsSink = std::function<void(std::uint32_t room, TRoomNews news)>;

  TLobbyRole(TServerContext& ctx, ILobbyStore& store, TBalanceChanged balance_changed, TRoomNewsSink news);
  ~TLobbyRole() override;
  TLobbyRole(const TLobbyRole&) = delete;
  TLobbyRole& operator=(const TLobbyRole&) = delete;

  const char* Name() const override { return "lobby"; }
  // Migrates the part "lobby", registers this node's room addresses (as the room and data roles
  // bound them, TServerContext::RoomAnnounced) with their lease and the handlers. Throws when the tables
  // cannot be brought up to date or the node not registered.
  void Attach(TRoleHost& host) override;

  // One request of the lobby port: false when it is none of the lobby's; otherwise true, with the
  // replies for the requesting connection in `replies` (none when the request is refused).
  bool Answer(const TRequest& request, std::vector<Bytes>& replies);

  // `kivora-server admin category …` and `admin room …`: the answer text ("error: …" on failure;
  // "error: unknown command …" for arguments it does not know, which the caller answers with the
  // usage), and the usage lines of these commands.
  std::string Admin(const std::vector<std::string>& args);
  static const char* AdminUsage();

  // The demo category tree and the demo rooms of `owner` (--seed-demo), one of them with
  // `room_password`, unless `owner` has live rooms already; `web_page` is the address of the web
  // site's room page for the web-page category (empty: no such category).
  void SeedDemo(std::uint32_t owner, const std::string& room_password, const std::string& web_page);

 private:
  using THandler = bool (TLobbyRole::*)(const TRequest&, std::vector<Bytes>&);
  struct TRoute {
    std::uint32_t code;
    std::size_t size;
    THandler handler;
  };
  static const std::vector<TRoute>& Routes();

  bool OnCategories(const TRequest& r, std::vector<Bytes>& replies);
  bool OnSearch(const TRequest& r, std::vector<Bytes>& replies);
  bool OnCreate(const TRequest& r, std::vector<Bytes>& replies);
  bool OnRoomList(const TRequest& r, std::vector<Bytes>& replies);
  bool OnCollection(const TRequest& r, std::vector<Bytes>& replies);
  bool OnEnter(const TRequest& r, std::vector<Bytes>& replies);
  bool OnManagers(const TRequest& r, std::vector<Bytes>& replies);
  bool OnSetup(const TRequest& r, std::vector<Bytes>& replies);

  // The signed-in user behind the request, any user (the categories carry no user code).
  std::optional<TSession> Behind(const TRequest& r);
  // The signed-in user behind the request when it is `claimed`, the body's user code.
  std::optional<TSession> Caller(const TRequest& r, std::uint32_t claimed);
  // The same, when the body's credential pair is that user's.
  std::optional<TSession> Holder(const TRequest& r, std::uint32_t claimed,
                                 const std::string& password_digest);

  // The results of 0x50009 and 0x50013, and their work.
  std::uint8_t Create(const TSession& s, const lobby_wire::TCreate& m, lobby_wire::TCreateResult& out);
  std::uint8_t Modify(const TSession& s, const lobby_wire::TCreate& m, lobby_wire::TCreateResult& out);
  std::uint8_t Collect(const TSession& s, const lobby_wire::TCollection& m);
  std::uint8_t ChangeList(const TSession& s, const lobby_wire::TCollection& m, const TLobbyRoom& room);
  // The result of 0x50017 and the node that hosts the room on success.
  std::uint8_t Admit(const TSession& s, const TLobbyRoom& room, std::optional<TRoomNode>& node);
  // The result of 0x50060 once the settings are saved (0) or why not.
  std::uint8_t Configure(const TSession& s, const lobby_wire::TRoomSetup& m, TRoomSettings& saved);

  // Whether `user` runs `room`: its owner, deputy owner or one of its administrators.
  bool Runs(const TLobbyRoom& room, std::uint32_t user);
  // A subcategory the client may put a new room into: a child of an ordinary top-level category.
  bool OrdinaryChild(std::uint16_t category, std::uint16_t subcategory);
  // The categories with their people; counts everyone in a live room afresh (see people_).
  lobby_wire::TCategories CategoryReply(double now);
  // Everyone in a live room, as every search reply reports it.
  std::uint32_t PeopleInAllRooms(double now);
  double Now() const;
  // Passes what changed of `room` on to the node that holds it.
  void Tell(std::uint32_t room, TRoomNews news) const;

  std::string AdminCategory(const std::vector<std::string>& args);
  std::string AdminRoom(const std::vector<std::string>& args);

  TServerContext& ctx_;
  ILobbyStore& store_;
  const TBalanceChanged balance_changed_;
  const TRoomNewsSink news_;
  TRoleHost* host_ = nullptr;  // set by Attach
  std::unique_ptr<TNodeLease> lease_;

  // The count of everyone in a live room sums the counts of all rooms: a busy lobby answers many
  // searches a second, so a search reuses a count up to kPeopleCountAge old; the categories count
  // afresh and renew it.
  static constexpr std::chrono::seconds kPeopleCountAge{1};
  struct TPeopleCount {
    std::optional<std::chrono::steady_clock::time_point> at;
    std::uint32_t people = 0;
  };
  std::mutex people_mutex_;
  TPeopleCount people_;
};

}  // namespace kiv::server
