#include "lobby_store.h"

#include <mutex>

#include "sql_link.h"

namespace kiv::server {

namespace {

using V = std::vector<TSqlValue>;

std::int64_t I(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// The columns RoomAt reads, of lobby_rooms as r joined with its people count as p.
constexpr const char* kRoomColumns =
    "r.id, r.name, r.category, r.subcategory, r.max_members, r.max_speakers, r.owner, r.password_hash, "
    "r.description, r.rent_start, r.open_days, r.open_flag, r.frozen, r.warning, r.kind, r.highlight, "
    "r.image, "
    "r.parking, r.paid, COALESCE(p.people, 0)";
constexpr const char* kRoomsJoined = " FROM lobby_rooms r LEFT JOIN room_people p ON p.room = r.id";
// A room whose rental runs at the date in parameter N.
std::string LiveAt(int n) { return "r.rent_start + r.open_days > ?" + std::to_string(n); }

template <class T>
T Narrow(std::int64_t v) {
  return static_cast<T>(v);
}

TLobbyRoom RoomAt(const TSqlRows& rows, int i) {
  TLobbyRoom r;
  r.id = Narrow<std::uint32_t>(rows.Int(i, 0));
  r.name = rows.Text(i, 1);
  r.category = Narrow<std::uint16_t>(rows.Int(i, 2));
  r.subcategory = Narrow<std::uint16_t>(rows.Int(i, 3));
  r.max_members = Narrow<std::uint16_t>(rows.Int(i, 4));
  r.max_speakers = Narrow<std::uint8_t>(rows.Int(i, 5));
  r.owner = Narrow<std::uint32_t>(rows.Int(i, 6));
  r.password_hash = rows.Text(i, 7);
  r.description = rows.Text(i, 8);
  r.rent_start = rows.Real(i, 9);
  r.open_days = Narrow<std::uint16_t>(rows.Int(i, 10));
  r.open_flag = Narrow<std::uint8_t>(rows.Int(i, 11));
  r.frozen = rows.Int(i, 12) != 0;
  r.warning = Narrow<std::uint8_t>(rows.Int(i, 13));
  r.kind = Narrow<std::uint8_t>(rows.Int(i, 14));
  r.highlight = Narrow<std::uint8_t>(rows.Int(i, 15));
  r.image = rows.Text(i, 16);
  r.parking = Narrow<std::uint8_t>(rows.Int(i, 17));
  r.paid = rows.Int(i, 18);
  r.people = Narrow<std::uint32_t>(rows.Int(i, 19));
  return r;
}

TLobbyCategory CategoryAt(const TSqlRows& rows, int i) {
  return {Narrow<std::uint16_t>(rows.Int(i, 0)), Narrow<std::uint16_t>(rows.Int(i, 1)), rows.Text(i, 2),
          Narrow<std::uint8_t>(rows.Int(i, 3)), rows.Text(i, 4)};
}

std::vector<TLobbyRoom> RoomsOf(const TSqlRows& rows) {
  std::vector<TLobbyRoom> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) out.push_back(RoomAt(rows, i));
  return out;
}

// `text` as a LIKE pattern that matches it anywhere, its own % _ and \ taken literally.
std::string ContainsPattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// The columns of a node with its load, for the nodes whose lease runs at parameter 1.
constexpr const char* kLiveNodes =
    "SELECT n.node, n.room_ip, n.room_port, n.data_ip, n.data_port, n.lease_until, "
    "(SELECT COALESCE(SUM(p.people), 0) FROM room_placements pl JOIN room_people p ON p.room = pl.room "
    "WHERE pl.node = n.node), "
    "(SELECT COUNT(*) FROM room_placements pl WHERE pl.node = n.node) "
    "FROM room_nodes n WHERE n.lease_until > ?1 ORDER BY 7, 8, n.node";

std::vector<TRoomNode> NodesOf(const TSqlRows& rows) {
  std::vector<TRoomNode> out;
  for (int i = 0; i < rows.size(); ++i) {
    TRoomNode n;
    n.node = rows.Text(i, 0);
    n.room = {rows.Text(i, 1), Narrow<std::uint16_t>(rows.Int(i, 2))};
    n.data = {rows.Text(i, 3), Narrow<std::uint16_t>(rows.Int(i, 4))};
    n.lease_until = rows.Int(i, 5);
    n.people = static_cast<std::uint64_t>(rows.Int(i, 6));
    n.rooms = static_cast<std::uint64_t>(rows.Int(i, 7));
    out.push_back(std::move(n));
  }
  return out;
}

class TLobbyStore final : public ILobbyStore {
 public:
  explicit TLobbyStore(const std::string& location) : db_(OpenSqlLink(location, "lobby")) {}

  // ---- categories

  std::vector<TLobbyCategory> Categories() override {
    std::lock_guard lock(mutex_);
    TSqlRows rows = db_->Query("SELECT id, parent, name, kind, parameter FROM lobby_categories ORDER BY id");
    std::vector<TLobbyCategory> out;
    for (int i = 0; i < rows.size(); ++i) out.push_back(CategoryAt(rows, i));
    return out;
  }

  std::optional<TLobbyCategory> Category(std::uint16_t id) override {
    std::lock_guard lock(mutex_);
    TSqlRows rows =
        db_->Query("SELECT id, parent, name, kind, parameter FROM lobby_categories WHERE id = ?1", V{I(id)});
    if (rows.empty()) return std::nullopt;
    return CategoryAt(rows, 0);
  }

  TCategoryChange AddCategory(const TLobbyCategory& c) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    if (!db_->Query("SELECT 1 FROM lobby_categories WHERE id = ?1", V{I(c.id)}).empty())
      return TCategoryChange::kExists;
    if (c.parent != 0 && !IsTopLevel(c.parent)) return TCategoryChange::kBadParent;
    db_->Run("INSERT INTO lobby_categories (id, parent, name, kind, parameter) VALUES (?1, ?2, ?3, ?4, ?5)",
             V{I(c.id), I(c.parent), c.name, I(c.kind), c.parameter});
    t.Commit();
    return TCategoryChange::kDone;
  }

  TCategoryChange RenameCategory(std::uint16_t id, const std::string& name) override {
    std::lock_guard lock(mutex_);
    return db_->Run("UPDATE lobby_categories SET name = ?2 WHERE id = ?1", V{I(id), name}) == 1
               ? TCategoryChange::kDone
               : TCategoryChange::kMissing;
  }

  TCategoryChange MoveCategory(std::uint16_t id, std::uint16_t parent) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    if (db_->Query("SELECT 1 FROM lobby_categories WHERE id = ?1", V{I(id)}).empty())
      return TCategoryChange::kMissing;
    // Two levels: the new parent is at the top, and a category with children stays there.
    if (parent == id || (parent != 0 && (!IsTopLevel(parent) || HasChildren(id))))
      return TCategoryChange::kBadParent;
    db_->Run("UPDATE lobby_categories SET parent = ?2 WHERE id = ?1", V{I(id), I(parent)});
    t.Commit();
    return TCategoryChange::kDone;
  }

  TCategoryChange RemoveCategory(std::uint16_t id) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    if (db_->Query("SELECT 1 FROM lobby_categories WHERE id = ?1", V{I(id)}).empty())
      return TCategoryChange::kMissing;
    if (HasChildren(id) ||
        !db_->Query("SELECT 1 FROM lobby_rooms WHERE category = ?1 OR subcategory = ?1 LIMIT 1", V{I(id)})
             .empty())
      return TCategoryChange::kNotEmpty;
    db_->Run("DELETE FROM lobby_categories WHERE id = ?1", V{I(id)});
    t.Commit();
    return TCategoryChange::kDone;
  }

  void SaveCategory(const TLobbyCategory& c) override {
    std::lock_guard lock(mutex_);
    db_->Run(
        "INSERT INTO lobby_categories (id, parent, name, kind, parameter) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (id) DO UPDATE SET parent = excluded.parent, name = excluded.name, kind = "
        "excluded.kind, "
        "parameter = excluded.parameter",
        V{I(c.id), I(c.parent), c.name, I(c.kind), c.parameter});
  }

  std::vector<TCategoryPeople> PeopleByCategory(double now) override {
    std::lock_guard lock(mutex_);
    TSqlRows rows = db_->Query(
        "SELECT r.category, r.subcategory, COALESCE(SUM(p.people), 0) FROM lobby_rooms r "
        "JOIN room_people p ON p.room = r.id WHERE " +
            LiveAt(1) + " GROUP BY r.category, r.subcategory",
        V{now});
    std::vector<TCategoryPeople> out;
    for (int i = 0; i < rows.size(); ++i)
      out.push_back({Narrow<std::uint16_t>(rows.Int(i, 0)), Narrow<std::uint16_t>(rows.Int(i, 1)),
                     static_cast<std::uint64_t>(rows.Int(i, 2))});
    return out;
  }

  // ---- rooms

  std::optional<TLobbyRoom> Room(std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    TSqlRows rows =
        db_->Query(std::string("SELECT ") + kRoomColumns + kRoomsJoined + " WHERE r.id = ?1", V{I(id)});
    if (rows.empty()) return std::nullopt;
    return RoomAt(rows, 0);
  }

  TRoomPage Search(const TRoomQuery& q) override {
    V params;
    auto param = [&](TSqlValue v) {
      params.push_back(std::move(v));
      return "?" + std::to_string(params.size());
    };
    std::string where = " WHERE r.rent_start + r.open_days > " + param(q.now);
    switch (q.by) {
      case TRoomQuery::kNumber:
        where += " AND r.id = " + param(I(q.value));
        break;
      case TRoomQuery::kOwner:
        where += " AND r.owner = " + param(I(q.value));
        break;
      case TRoomQuery::kName:
        where += " AND lower(r.name) LIKE lower(" + param(ContainsPattern(q.name)) + ") ESCAPE '\\'";
        break;
      case TRoomQuery::kCategory: {
        const std::string category = param(I(q.value));
        where += " AND (r.subcategory = " + category + " OR r.category = " + category + ")";
        break;
      }
      case TRoomQuery::kEvery:
        break;
    }
    std::lock_guard lock(mutex_);
    TRoomPage page;
    page.matches =
        Narrow<std::uint32_t>(db_->Query("SELECT COUNT(*) FROM lobby_rooms r" + where, params).Int(0, 0));
    if (page.matches == 0 || q.limit == 0) return page;
    const std::string order =
        q.fullest_first ? " ORDER BY COALESCE(p.people, 0) DESC, r.id" : " ORDER BY r.id";
    const std::string limit = param(I(q.limit));
    const std::string offset = param(I(q.offset));
    page.rooms = RoomsOf(db_->Query(std::string("SELECT ") + kRoomColumns + kRoomsJoined + where + order +
                                        " LIMIT " + limit + " OFFSET " + offset,
                                    params));
    return page;
  }

  std::vector<TLobbyRoom> OwnRooms(std::uint32_t owner, double now, std::size_t limit) override {
    std::lock_guard lock(mutex_);
    return RoomsOf(db_->Query(std::string("SELECT ") + kRoomColumns + kRoomsJoined +
                                  " WHERE r.owner = ?1 AND " + LiveAt(2) + " ORDER BY r.id LIMIT ?3",
                              V{I(owner), now, I(limit)}));
  }

  std::vector<TLobbyRoom> Favourites(std::uint32_t user, double now, std::size_t limit) override {
    std::lock_guard lock(mutex_);
    return RoomsOf(db_->Query(std::string("SELECT ") + kRoomColumns +
                                  " FROM lobby_favourites f JOIN lobby_rooms r ON r.id = f.room "
                                  "LEFT JOIN room_people p ON p.room = r.id WHERE f.owner = ?1 AND " +
                                  LiveAt(2) + " ORDER BY f.added, r.id LIMIT ?3",
                              V{I(user), now, I(limit)}));
  }

  std::vector<TLobbyRoom> AllRooms() override {
    std::lock_guard lock(mutex_);
    return RoomsOf(db_->Query(std::string("SELECT ") + kRoomColumns + kRoomsJoined + " ORDER BY r.id"));
  }

  TChargeResult CreateRoom(const TLobbyRoom& room, std::int64_t price, std::size_t cap, double now,
                           std::int64_t at) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    TChargeResult out;
    std::optional<std::int64_t> money = LockedMoney(room.owner);
    if (!money) return {TChargeOutcome::kNoAccount};
    const std::int64_t live =
        db_->Query("SELECT COUNT(*) FROM lobby_rooms r WHERE r.owner = ?1 AND " + LiveAt(2),
                   V{I(room.owner), now})
            .Int(0, 0);
    if (live >= static_cast<std::int64_t>(cap)) return {TChargeOutcome::kCapReached};
    if (!Debit(room.owner, price)) return {TChargeOutcome::kNoMoney, 0, 0, *money};
    TLobbyRoom row = room;
    row.id = NextRoomId();
    row.rent_start = now;
    row.paid = price;
    Insert(row);
    Paid(row.id, room.owner, room.open_days, price, at);
    t.Commit();
    out.outcome = TChargeOutcome::kDone;
    out.room = row.id;
    out.rent_start = now;
    out.balance = *money - price;
    return out;
  }

  TChargeResult ModifyRoom(const TLobbyRoom& room, std::uint16_t days_before, std::int64_t price, double now,
                           std::int64_t at) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    TSqlRows current = db_->Query(
        std::string("SELECT owner, open_days, rent_start FROM lobby_rooms WHERE id = ?1") + db_->RowLock(),
        V{I(room.id)});
    if (current.empty() || current.Int(0, 0) != room.owner || current.Int(0, 1) != days_before ||
        current.Real(0, 2) + static_cast<double>(days_before) <= now)
      return {TChargeOutcome::kConflict};
    const double rent_start = current.Real(0, 2);
    std::optional<std::int64_t> money = LockedMoney(room.owner);
    if (!money) return {TChargeOutcome::kNoAccount};
    if (!Debit(room.owner, price)) return {TChargeOutcome::kNoMoney, room.id, rent_start, *money};
    db_->Run(
        "UPDATE lobby_rooms SET name = ?2, password_hash = ?3, description = ?4, subcategory = ?5, "
        "max_speakers = ?6, "
        "open_days = ?7, open_flag = ?8, paid = paid + CAST(?9 AS BIGINT) WHERE id = ?1",
        V{I(room.id), room.name, room.password_hash, room.description, I(room.subcategory),
          I(room.max_speakers), I(room.open_days), I(room.open_flag), price});
    Paid(room.id, room.owner, static_cast<std::uint16_t>(room.open_days - days_before), price, at);
    t.Commit();
    return {TChargeOutcome::kDone, room.id, rent_start, *money - price};
  }

  std::uint32_t InsertRoom(const TLobbyRoom& room) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    TLobbyRoom row = room;
    row.id = NextRoomId();
    Insert(row);
    t.Commit();
    return row.id;
  }

  bool SetFrozen(std::uint32_t room, bool frozen) override {
    return Set("UPDATE lobby_rooms SET frozen = ?2 WHERE id = ?1", room, frozen ? 1 : 0);
  }
  bool SetWarning(std::uint32_t room, std::uint8_t level) override {
    return Set("UPDATE lobby_rooms SET warning = ?2 WHERE id = ?1", room, level);
  }
  bool SetOpenFlag(std::uint32_t room, std::uint8_t flag) override {
    return Set("UPDATE lobby_rooms SET open_flag = ?2 WHERE id = ?1", room, flag);
  }

  void SetPeople(std::uint32_t room, std::uint32_t people) override {
    std::lock_guard lock(mutex_);
    db_->Run(
        "INSERT INTO room_people (room, people) VALUES (?1, ?2) ON CONFLICT (room) DO UPDATE SET people = "
        "excluded.people",
        V{I(room), I(people)});
  }

  std::optional<std::int64_t> AddNotice(std::uint32_t room, const std::string& text,
                                        std::int64_t at) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    if (db_->Query(std::string("SELECT 1 FROM lobby_rooms WHERE id = ?1") + db_->RowLock(), V{I(room)})
            .empty())
      return std::nullopt;
    const std::int64_t id = db_->Query("SELECT COALESCE(MAX(id), 0) + 1 FROM room_notices").Int(0, 0);
    db_->Run("INSERT INTO room_notices (id, room, text, at) VALUES (?1, ?2, ?3, ?4)",
             V{id, I(room), text, at});
    t.Commit();
    return id;
  }

  std::vector<TRoomNotice> Notices(std::uint32_t room) override {
    std::lock_guard lock(mutex_);
    return NoticesLocked(room);
  }

  std::vector<TRoomNotice> TakeNotices(std::uint32_t room) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    std::vector<TRoomNotice> out = NoticesLocked(room);
    if (out.empty()) return out;
    db_->Run("DELETE FROM room_notices WHERE room = ?1 AND id <= ?2", V{I(room), out.back().id});
    t.Commit();
    return out;
  }

  // ---- favourites and the room's lists

  TListChange AddFavourite(std::uint32_t user, std::uint32_t room, std::size_t cap, double now) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    LockedMoney(user);  // orders the user's changes on every node
    TSqlRows live =
        db_->Query("SELECT r.id FROM lobby_rooms r WHERE r.id = ?1 AND " + LiveAt(2), V{I(room), now});
    if (live.empty()) return TListChange::kMissing;
    if (!db_->Query("SELECT 1 FROM lobby_favourites WHERE owner = ?1 AND room = ?2", V{I(user), I(room)})
             .empty())
      return TListChange::kDuplicate;
    if (db_->Query("SELECT COUNT(*) FROM lobby_favourites WHERE owner = ?1", V{I(user)}).Int(0, 0) >=
        static_cast<std::int64_t>(cap))
      return TListChange::kFull;
    db_->Run(
        "INSERT INTO lobby_favourites (owner, room, added) VALUES (?1, ?2, "
        "(SELECT COALESCE(MAX(added), 0) + 1 FROM lobby_favourites WHERE owner = ?1))",
        V{I(user), I(room)});
    t.Commit();
    return TListChange::kDone;
  }

  void RemoveFavourite(std::uint32_t user, std::uint32_t room) override {
    std::lock_guard lock(mutex_);
    db_->Run("DELETE FROM lobby_favourites WHERE owner = ?1 AND room = ?2", V{I(user), I(room)});
  }

  TListChange AddToList(std::uint32_t room, TRoomList list, std::uint32_t member, std::size_t cap) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    if (db_->Query(std::string("SELECT 1 FROM lobby_rooms WHERE id = ?1") + db_->RowLock(), V{I(room)})
            .empty())
      return TListChange::kMissing;
    const V key{I(room), I(static_cast<std::uint8_t>(list))};
    if (!db_->Query("SELECT 1 FROM lobby_room_lists WHERE room = ?1 AND list = ?2 AND member = ?3",
                    V{key[0], key[1], I(member)})
             .empty())
      return TListChange::kDuplicate;
    if (db_->Query("SELECT COUNT(*) FROM lobby_room_lists WHERE room = ?1 AND list = ?2", key).Int(0, 0) >=
        static_cast<std::int64_t>(cap))
      return TListChange::kFull;
    db_->Run("INSERT INTO lobby_room_lists (room, list, member) VALUES (?1, ?2, ?3)",
             V{key[0], key[1], I(member)});
    t.Commit();
    return TListChange::kDone;
  }

  void RemoveFromList(std::uint32_t room, TRoomList list, std::uint32_t member) override {
    std::lock_guard lock(mutex_);
    db_->Run("DELETE FROM lobby_room_lists WHERE room = ?1 AND list = ?2 AND member = ?3",
             V{I(room), I(static_cast<std::uint8_t>(list)), I(member)});
  }

  std::vector<std::uint32_t> List(std::uint32_t room, TRoomList list) override {
    std::lock_guard lock(mutex_);
    return ListLocked(room, list);
  }

  bool OnList(std::uint32_t room, TRoomList list, std::uint32_t member) override {
    std::lock_guard lock(mutex_);
    return !db_->Query("SELECT 1 FROM lobby_room_lists WHERE room = ?1 AND list = ?2 AND member = ?3",
                       V{I(room), I(static_cast<std::uint8_t>(list)), I(member)})
                .empty();
  }

  TRoomSettings Settings(std::uint32_t room) override {
    std::lock_guard lock(mutex_);
    TRoomSettings s;
    TSqlRows rows = db_->Query(
        "SELECT opaque, background, background_mode, welcome, public_chat, managers_unblock, icon "
        "FROM lobby_room_setup WHERE room = ?1",
        V{I(room)});
    if (!rows.empty()) {
      s.opaque = Narrow<std::uint32_t>(rows.Int(0, 0));
      s.background = rows.Text(0, 1);
      s.background_mode = Narrow<std::uint8_t>(rows.Int(0, 2));
      s.welcome = rows.Text(0, 3);
      s.public_chat = Narrow<std::uint8_t>(rows.Int(0, 4));
      s.managers_unblock = Narrow<std::uint8_t>(rows.Int(0, 5));
      s.icon = rows.Text(0, 6);
    }
    std::vector<std::uint32_t> deputy = ListLocked(room, TRoomList::kDeputy);
    s.deputy = deputy.empty() ? 0 : deputy.front();
    return s;
  }

  bool SaveSettings(std::uint32_t room, const TRoomSettings& s) override {
    std::lock_guard lock(mutex_);
    TSqlTransaction t(*db_);
    if (db_->Query(std::string("SELECT 1 FROM lobby_rooms WHERE id = ?1") + db_->RowLock(), V{I(room)})
            .empty())
      return false;
    db_->Run(
        "INSERT INTO lobby_room_setup (room, opaque, background, background_mode, welcome, public_chat, "
        "managers_unblock, icon) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (room) DO UPDATE SET "
        "opaque = excluded.opaque, background = excluded.background, background_mode = "
        "excluded.background_mode, "
        "welcome = excluded.welcome, public_chat = excluded.public_chat, managers_unblock = "
        "excluded.managers_unblock, "
        "icon = excluded.icon",
        V{I(room), I(s.opaque), s.background, I(s.background_mode), s.welcome, I(s.public_chat),
          I(s.managers_unblock), s.icon});
    const std::int64_t deputy_list = static_cast<std::uint8_t>(TRoomList::kDeputy);
    db_->Run("DELETE FROM lobby_room_lists WHERE room = ?1 AND list = ?2", V{I(room), deputy_list});
    if (s.deputy != 0)
      db_->Run("INSERT INTO lobby_room_lists (room, list, member) VALUES (?1, ?2, ?3)",
               V{I(room), deputy_list, I(s.deputy)});
    t.Commit();
    return true;
  }

  // ---- room nodes

  void RenewNode(const std::string& node, const WireAddress& room, const WireAddress& data, std::int64_t now,
                 std::int64_t lease_seconds) override {
    std::lock_guard lock(mutex_);
    db_->Run(
        "INSERT INTO room_nodes (node, room_ip, room_port, data_ip, data_port, lease_until) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (node) DO UPDATE SET room_ip = excluded.room_ip, "
        "room_port = excluded.room_port, data_ip = excluded.data_ip, data_port = excluded.data_port, "
        "lease_until = excluded.lease_until",
        V{node, room.ip, I(room.port), data.ip, I(data.port), now + lease_seconds});
  }

  void DropNode(const std::string& node) override {
    std::lock_guard lock(mutex_);
    db_->Run("DELETE FROM room_nodes WHERE node = ?1", V{node});
  }

  std::vector<TRoomNode> LiveNodes(std::int64_t now) override {
    std::lock_guard lock(mutex_);
    return NodesOf(db_->Query(kLiveNodes, V{now}));
  }

  std::optional<TRoomNode> PlaceRoom(std::uint32_t room, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    // Most entries find the room where it is: a read, without the write lock of a transaction.
    TSqlRows where = db_->Query(
        "SELECT n.node, n.room_ip, n.room_port, n.data_ip, n.data_port, n.lease_until FROM room_placements "
        "pl "
        "JOIN room_nodes n ON n.node = pl.node WHERE pl.room = ?1 AND n.lease_until > ?2",
        V{I(room), now});
    if (!where.empty()) return NodesOf(where).front();
    TSqlTransaction t(*db_);
    // The room's row orders the placements of one room on every node.
    if (db_->Query(std::string("SELECT 1 FROM lobby_rooms WHERE id = ?1") + db_->RowLock(), V{I(room)})
            .empty())
      return std::nullopt;
    std::vector<TRoomNode> live = NodesOf(db_->Query(kLiveNodes, V{now}));
    if (live.empty()) return std::nullopt;
    TSqlRows placed = db_->Query("SELECT node FROM room_placements WHERE room = ?1", V{I(room)});
    if (!placed.empty()) {
      const std::string node = placed.Text(0, 0);
      for (const TRoomNode& n : live)
        if (n.node == node) return n;
    }
    // The nodes come least loaded first.
    Place(room, live.front().node, !placed.empty());
    t.Commit();
    return live.front();
  }

  bool ClaimRoom(std::uint32_t room, const std::string& node, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    // Every entry asks: most find the room here already, with a read.
    if (PlacedOn(room) == node) return true;
    TSqlTransaction t(*db_);
    if (db_->Query(std::string("SELECT 1 FROM lobby_rooms WHERE id = ?1") + db_->RowLock(), V{I(room)})
            .empty())
      return false;
    const std::optional<std::string> placed = PlacedOn(room);
    if (placed == node) return true;
    if (placed &&
        !db_->Query("SELECT 1 FROM room_nodes WHERE node = ?1 AND lease_until > ?2", V{*placed, now}).empty())
      return false;
    Place(room, node, placed.has_value());
    t.Commit();
    return true;
  }

  void ClearPeopleOn(const std::string& node) override {
    std::lock_guard lock(mutex_);
    db_->Run(
        "UPDATE room_people SET people = 0 WHERE room IN (SELECT room FROM room_placements WHERE node = ?1)",
        V{node});
  }

 private:
  bool IsTopLevel(std::uint16_t id) {
    return !db_->Query("SELECT 1 FROM lobby_categories WHERE id = ?1 AND parent = 0", V{I(id)}).empty();
  }
  bool HasChildren(std::uint16_t id) {
    return !db_->Query("SELECT 1 FROM lobby_categories WHERE parent = ?1 LIMIT 1", V{I(id)}).empty();
  }

  std::vector<TRoomNotice> NoticesLocked(std::uint32_t room) {
    TSqlRows rows =
        db_->Query("SELECT id, room, text, at FROM room_notices WHERE room = ?1 ORDER BY id", V{I(room)});
    std::vector<TRoomNotice> out;
    for (int i = 0; i < rows.size(); ++i)
      out.push_back({rows.Int(i, 0), Narrow<std::uint32_t>(rows.Int(i, 1)), rows.Text(i, 2), rows.Int(i, 3)});
    return out;
  }

  // The node `room` is placed on, live or not.
  std::optional<std::string> PlacedOn(std::uint32_t room) {
    TSqlRows rows = db_->Query("SELECT node FROM room_placements WHERE room = ?1", V{I(room)});
    if (rows.empty()) return std::nullopt;
    return rows.Text(0, 0);
  }

  // Places `room` on `node`; a room that `moved` off another node has nobody in it yet.
  void Place(std::uint32_t room, const std::string& node, bool moved) {
    db_->Run(
        "INSERT INTO room_placements (room, node) VALUES (?1, ?2) ON CONFLICT (room) DO UPDATE SET node = "
        "excluded.node",
        V{I(room), node});
    if (moved) db_->Run("UPDATE room_people SET people = 0 WHERE room = ?1", V{I(room)});
  }

  std::vector<std::uint32_t> ListLocked(std::uint32_t room, TRoomList list) {
    TSqlRows rows =
        db_->Query("SELECT member FROM lobby_room_lists WHERE room = ?1 AND list = ?2 ORDER BY member",
                   V{I(room), I(static_cast<std::uint8_t>(list))});
    std::vector<std::uint32_t> out;
    for (int i = 0; i < rows.size(); ++i) out.push_back(Narrow<std::uint32_t>(rows.Int(i, 0)));
    return out;
  }

  bool Set(const char* sql, std::uint32_t room, std::int64_t value) {
    std::lock_guard lock(mutex_);
    return db_->Run(sql, V{I(room), value}) == 1;
  }

  // The account's money, its row locked until the end of the transaction; nothing without it.
  std::optional<std::int64_t> LockedMoney(std::uint32_t code) {
    TSqlRows rows =
        db_->Query(std::string("SELECT money FROM accounts WHERE code = ?1") + db_->RowLock(), V{I(code)});
    if (rows.empty()) return std::nullopt;
    return rows.Int(0, 0);
  }

  // Takes `amount` from the account, never below zero; false when it has less.
  bool Debit(std::uint32_t code, std::int64_t amount) {
    if (amount <= 0) return true;
    return db_->Run("UPDATE accounts SET money = money - ?2 WHERE code = ?1 AND money >= ?2",
                    V{I(code), amount}) == 1;
  }

  // The ledger row of a room's payment (to the service, 0) and the payment's own row.
  void Paid(std::uint32_t room, std::uint32_t payer, std::uint16_t days, std::int64_t amount,
            std::int64_t at) {
    if (amount <= 0) return;
    db_->Run("INSERT INTO ledger (at, from_code, to_code, amount, fee) VALUES (?1, ?2, 0, ?3, 0)",
             V{at, I(payer), amount});
    db_->Run("INSERT INTO lobby_payments (at, room, payer_code, days, amount) VALUES (?1, ?2, ?3, ?4, ?5)",
             V{at, I(room), I(payer), I(days), amount});
  }

  std::uint32_t NextRoomId() {
    return Narrow<std::uint32_t>(
        db_->Query("UPDATE lobby_next_room SET next = next + 1 RETURNING next - 1").Int(0, 0));
  }

  void Insert(const TLobbyRoom& r) {
    db_->Run(
        "INSERT INTO lobby_rooms (id, name, category, subcategory, max_members, max_speakers, owner, "
        "password_hash, "
        "description, rent_start, open_days, open_flag, frozen, warning, kind, highlight, image, parking, "
        "paid) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
        V{I(r.id), r.name, I(r.category), I(r.subcategory), I(r.max_members), I(r.max_speakers), I(r.owner),
          r.password_hash, r.description, r.rent_start, I(r.open_days), I(r.open_flag), I(r.frozen ? 1 : 0),
          I(r.warning), I(r.kind), I(r.highlight), r.image, I(r.parking), r.paid});
  }

  std::mutex mutex_;
  std::unique_ptr<ISqlLink> db_;
};

}  // namespace

std::unique_ptr<ILobbyStore> OpenLobbyStore(const std::string& location) {
  return std::make_unique<TLobbyStore>(location);
}

}  // namespace kiv::server
