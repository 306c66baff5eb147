// The lobby store: room categories, rooms, the users' favourites, each room's administrators,
// black list, deputy owner and settings, the people counts the room role keeps, the notices left
// for it, and the registry of room nodes with the placement of rooms on them. Its tables are the
// schema part "lobby" (lobby_schema.h), in the same database as the accounts; room payments move
// money in one transaction with the room row and a ledger row.
//
// Dates: a room's rental start is a day-count date (days since 1899-12-30, local time), as the
// client reads it; `now` arguments are the same kind of date. Node leases are in seconds since the
// epoch.
//
// One implementation for both databases, over ISqlLink. Every method may be called from any
// thread; a failing database throws std::runtime_error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/wire.h"

namespace kiv::server {

struct TLobbyCategory {
  std::uint16_t id = 0;
  std::uint16_t parent = 0;  // 0: a top-level category
  std::string name;          // UTF-8
  std::uint8_t kind = 0;     // 0 ordinary, 1 hot, 2 game, 3 web page
  std::string parameter;     // the web page's address, or the game's description
};

struct TLobbyRoom {
  std::uint32_t id = 0;
  std::string name;
  std::uint16_t category = 0;
  std::uint16_t subcategory = 0;
  std::uint16_t max_members = 0;
  std::uint8_t max_speakers = 0;
  std::uint32_t owner = 0;
  std::string password_hash;  // empty: no password
  std::string description;
  double rent_start = 0;
  std::uint16_t open_days = 0;
  std::uint8_t open_flag = 1;  // 1 open, 2 closed
  bool frozen = false;
  std::uint8_t warning = 0;
  std::uint8_t kind = 1;
  std::uint8_t highlight = 0;
  std::string image;
  std::uint8_t parking = 0;
  std::int64_t paid = 0;     // what its rental has cost so far
  std::uint32_t people = 0;  // members in it now, as the room role counts them

  // The rental has run out at `now`.
  bool Expired(double now) const { return rent_start + open_days <= now; }
};

// Which rooms a search wants; only rooms whose rental runs at `now`.
struct TRoomQuery {
  enum TBy : std::uint8_t { kNumber, kOwner, kName, kCategory, kEvery } by = kNumber;
  std::uint32_t value = 0;  // the number, the owner or the category
  std::string name;         // kName: a part of the name, any case
  double now = 0;
  std::size_t offset = 0, limit = 0;
  bool fullest_first = false;  // else by number
};
struct TRoomPage {
  std::vector<TLobbyRoom> rooms;
  std::uint32_t matches = 0;  // in all, not only on this page
};

// People in the live rooms of one (category, subcategory) pair.
struct TCategoryPeople {
  std::uint16_t category = 0, subcategory = 0;
  std::uint64_t people = 0;
};

enum class TChargeOutcome : std::uint8_t {
  kDone,
  kCapReached,  // the owner holds as many live rooms as allowed
  kNoMoney,
  kConflict,  // the room is gone, expired, not the payer's, or changed meanwhile
  kNoAccount,
};
struct TChargeResult {
  TChargeOutcome outcome = TChargeOutcome::kConflict;
  std::uint32_t room = 0;
  double rent_start = 0;
  std::int64_t balance = 0;  // the payer's money afterwards (kDone)
};

// The lists of people a room keeps.
enum class TRoomList : std::uint8_t { kManagers = 1, kBlack = 2, kDeputy = 3 };
enum class TListChange : std::uint8_t { kDone, kDuplicate, kFull, kMissing };

// A room's administration settings; the deputy owner lives in the kDeputy list.
struct TRoomSettings {
  std::uint32_t opaque = 0;
  std::string background;
  std::uint8_t background_mode = 0;
  std::string welcome;
  std::uint8_t public_chat = 1;
  std::uint32_t deputy = 0;
  std::uint8_t managers_unblock = 0;
  std::string icon;
  bool operator==(const TRoomSettings&) const = default;
};

enum class TCategoryChange : std::uint8_t { kDone, kMissing, kExists, kBadParent, kNotEmpty };

// A server node that hosts rooms, as it registered itself.
struct TRoomNode {
  std::string node;
  WireAddress room, data;
  std::int64_t lease_until = 0;
  // Its load, as LiveNodes counts it: the people in the rooms placed on it, and those rooms.
  std::uint64_t people = 0;
  std::uint64_t rooms = 0;
};

// A notice an administrator left for a room's members.
struct TRoomNotice {
  std::int64_t id = 0;
  std::uint32_t room = 0;
  std::string text;
  std::int64_t at = 0;
};

class ILobbyStore {
 public:
  virtual ~ILobbyStore() = default;

  // ---- categories
  virtual std::vector<TLobbyCategory> Categories() = 0;
  virtual std::optional<TLobbyCategory> Category(std::uint16_t id) = 0;
  // A new category under a top-level one or at the top (parent 0); a category with children stays
  // at the top.
  virtual TCategoryChange AddCategory(const TLobbyCategory& category) = 0;
  virtual TCategoryChange RenameCategory(std::uint16_t id, const std::string& name) = 0;
  virtual TCategoryChange MoveCategory(std::uint16_t id, std::uint16_t parent) = 0;
  // Only a category without children and without rooms.
  virtual TCategoryChange RemoveCategory(std::uint16_t id) = 0;
  // Creates or replaces `category` as given (the demo tree).
  virtual void SaveCategory(const TLobbyCategory& category) = 0;
  virtual std::vector<TCategoryPeople> PeopleByCategory(double now) = 0;

  // ---- rooms
  virtual std::optional<TLobbyRoom> Room(std::uint32_t id) = 0;
  virtual TRoomPage Search(const TRoomQuery& query) = 0;
  // The live rooms `owner` owns, by number, and the live rooms `user` keeps as favourites, in the
  // order they were kept; at most `limit` each.
  virtual std::vector<TLobbyRoom> OwnRooms(std::uint32_t owner, double now, std::size_t limit) = 0;
  virtual std::vector<TLobbyRoom> Favourites(std::uint32_t user, double now, std::size_t limit) = 0;
  // Every room (the admin list).
  virtual std::vector<TLobbyRoom> AllRooms() = 0;
  // A new room of `room.owner` (its id and rental start are taken here, at `now`) paid with
  // `price`: the owner's live rooms must be fewer than `cap`. The room row, the debit, a ledger row
  // and a payment row in one transaction; nothing of it when anything fails.
  virtual TChargeResult CreateRoom(const TLobbyRoom& room, std::int64_t price, std::size_t cap, double now,
                                   std::int64_t at) = 0;
  // Writes `room`'s name, password hash, description, subcategory, max speakers, open days and open
  // flag, paid with `price` by its owner, provided the room is live at `now`, still `room.owner`'s
  // and still has `days_before` open days. One transaction as CreateRoom.
  virtual TChargeResult ModifyRoom(const TLobbyRoom& room, std::uint16_t days_before, std::int64_t price,
                                   double now, std::int64_t at) = 0;
  // A room as given, without payment (the demo rooms); its id.
  virtual std::uint32_t InsertRoom(const TLobbyRoom& room) = 0;
  virtual bool SetFrozen(std::uint32_t room, bool frozen) = 0;
  virtual bool SetWarning(std::uint32_t room, std::uint8_t level) = 0;
  virtual bool SetOpenFlag(std::uint32_t room, std::uint8_t flag) = 0;
  // The people in a room now (the room role counts them).
  virtual void SetPeople(std::uint32_t room, std::uint32_t people) = 0;
  // A notice for the room's members, kept for the room role; its id, nothing without the room.
  virtual std::optional<std::int64_t> AddNotice(std::uint32_t room, const std::string& text,
                                                std::int64_t at) = 0;
  virtual std::vector<TRoomNotice> Notices(std::uint32_t room) = 0;
  // The room's notices, oldest first, removed from the store: the room role has them now.
  virtual std::vector<TRoomNotice> TakeNotices(std::uint32_t room) = 0;

  // ---- favourites and the room's lists
  // kMissing: no live room; kFull: `user` keeps `cap` favourites already.
  virtual TListChange AddFavourite(std::uint32_t user, std::uint32_t room, std::size_t cap, double now) = 0;
  virtual void RemoveFavourite(std::uint32_t user, std::uint32_t room) = 0;
  // kMissing: no such room; kFull: the list holds `cap` members already.
  virtual TListChange AddToList(std::uint32_t room, TRoomList list, std::uint32_t member,
                                std::size_t cap) = 0;
  virtual void RemoveFromList(std::uint32_t room, TRoomList list, std::uint32_t member) = 0;
  virtual std::vector<std::uint32_t> List(std::uint32_t room, TRoomList list) = 0;
  virtual bool OnList(std::uint32_t room, TRoomList list, std::uint32_t member) = 0;
  virtual TRoomSettings Settings(std::uint32_t room) = 0;
  // Writes the settings and the deputy owner at once; false without the room.
  virtual bool SaveSettings(std::uint32_t room, const TRoomSettings& settings) = 0;

  // ---- room nodes
  // Registers `node` (or renews it) until `now` + `lease_seconds`.
  virtual void RenewNode(const std::string& node, const WireAddress& room, const WireAddress& data,
                         std::int64_t now, std::int64_t lease_seconds) = 0;
  // Ends the node's lease at once (its rooms move on their next entry).
  virtual void DropNode(const std::string& node) = 0;
  // The nodes whose lease runs at `now`, with their load.
  virtual std::vector<TRoomNode> LiveNodes(std::int64_t now) = 0;
  // The node that hosts `room`: the one it is placed on while that node's lease runs, else the
  // live node with the fewest people (then the fewest rooms), which it is then placed on; a room
  // that moves off a node whose lease ran out starts with nobody in it. Nothing without the room or
  // a live node.
  virtual std::optional<TRoomNode> PlaceRoom(std::uint32_t room, std::int64_t now) = 0;
  // The room node `node` takes `room` when nobody holds it: true when the room is placed on `node`
  // now (it was, or it was placed nowhere or on a node whose lease ran out at `now`); false when
  // another live node holds it or there is no such room.
  virtual bool ClaimRoom(std::uint32_t room, const std::string& node, std::int64_t now) = 0;
  // Nobody is in the rooms placed on `node` (a room node that starts, or stops, holds no members).
  virtual void ClearPeopleOn(const std::string& node) = 0;
};

// The lobby store at the account store's location (see TStoreLocation); the lobby role has
// migrated its tables. Throws std::runtime_error when it cannot be opened.
std::unique_ptr<ILobbyStore> OpenLobbyStore(const std::string& location);

}  // namespace kiv::server
