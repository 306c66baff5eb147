#include "lobby_role.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "lobby_rules.h"
#include "lobby_schema.h"
#include "lobby_text.h"

namespace kiv::server {

namespace lw = lobby_wire;

namespace {

// The results of 0x50017 the client knows.
namespace enter_result {
inline constexpr std::uint8_t kAdmitted = 0, kNoRoom = 1, kFull = 2, kFailed = 4, kClosed = 5,
                              kBlackListed = 6, kFrozen = 7;
}  // namespace enter_result

lw::TRoomEntry EntryOf(const TLobbyRoom& room) {
  lw::TRoomEntry e;
  e.room = room.id;
  e.name = room.name;
  e.max_members = room.max_members;
  e.members = static_cast<std::uint16_t>(std::min<std::uint32_t>(room.people, 0xFFFF));
  e.owner = room.owner;
  e.has_password = room.password_hash.empty() ? 0 : 1;
  e.open_flag = room.open_flag;
  e.room_kind = room.kind;
  e.highlight = room.highlight;
  e.image = room.image;
  e.description = room.description;
  return e;
}

lw::TRoomDetails DetailsOf(const TLobbyRoom& room) {
  lw::TRoomDetails d;
  d.room = room.id;
  d.name = room.name;
  d.category = room.category;
  d.subcategory = room.subcategory;
  d.max_members = room.max_members;
  d.max_speakers = room.max_speakers;
  d.owner = room.owner;
  d.description = room.description;
  d.rent_start = room.rent_start;
  d.open_days = room.open_days;
  d.open_flag = room.open_flag;
  d.room_kind = room.kind;
  d.highlight = room.highlight;
  d.parking_spaces = room.parking;
  return d;
}

std::uint16_t U16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF)); }

}  // namespace

TLobbyRole::TLobbyRole(TServerContext& ctx, ILobbyStore& store, TBalanceChanged balance_changed,
                       TRoomNewsSink news)
    : ctx_(ctx), store_(store), balance_changed_(std::move(balance_changed)), news_(std::move(news)) {}

TLobbyRole::~TLobbyRole() = default;

const std::vector<TLobbyRole::TRoute>& TLobbyRole::Routes() {
  static const std::vector<TRoute> routes = {
      {lw::kCategories, lw::categories::kRequestSize, &TLobbyRole::OnCategories},
      {lw::kSearch, lw::search::kSize, &TLobbyRole::OnSearch},
      {lw::kCreate, lw::create::kSize, &TLobbyRole::OnCreate},
      {lw::kRoomList, lw::room_list::kSize, &TLobbyRole::OnRoomList},
      {lw::kCollection, lw::collection::kSize, &TLobbyRole::OnCollection},
      {lw::kEnter, lw::enter::kSize, &TLobbyRole::OnEnter},
      {lw::kManagers, lw::managers::kSize, &TLobbyRole::OnManagers},
      {lw::kRoomSetup, lw::room_setup::kSize, &TLobbyRole::OnSetup},
  };
  return routes;
}

void TLobbyRole::Attach(TRoleHost& host) {
  host_ = &host;
  host.Migrations("lobby", kLobbyPart);
  lease_ = std::make_unique<TNodeLease>(store_, ctx_.config.node, ctx_.RoomAnnounced(), ctx_.DataAnnounced(),
                                        ctx_.config.node_lease_seconds,
                                        [this](const std::string& line) { ctx_.log.Line(line); });
  lease_->Start();
  for (const TRoute& route : Routes()) {
    host.Router().On(route.code, route.size, [this](const TRequest& r) {
      std::vector<Bytes> replies;
      if (!Answer(r, replies)) return false;
      for (const Bytes& reply : replies) r.endpoint.Send(r.handle, reply);
      return true;
    });
  }
}

bool TLobbyRole::Answer(const TRequest& request, std::vector<Bytes>& replies) {
  for (const TRoute& route : Routes())
    if (route.code == request.code) return (this->*route.handler)(request, replies);
  return false;
}

double TLobbyRole::Now() const { return lobby::DayCount(std::time(nullptr)); }

void TLobbyRole::Tell(std::uint32_t room, TRoomNews news) const {
  if (news_) news_(room, news);
}

// ---- who asks

std::optional<TSession> TLobbyRole::Behind(const TRequest& r) {
  std::optional<TSession> s = ctx_.sessions.HomeUserBehind(r);
  if (s) r.endpoint.Adopt(r.handle);
  return s;
}

std::optional<TSession> TLobbyRole::Caller(const TRequest& r, std::uint32_t claimed) {
  std::optional<TSession> s = ctx_.sessions.HomeUserBehind(r);
  if (!s) return std::nullopt;
  if (s->user != claimed) {
    ctx_.log.Event("refused a lobby request for another user code by", s->user, s->peer);
    return std::nullopt;
  }
  r.endpoint.Adopt(r.handle);
  return s;
}

std::optional<TSession> TLobbyRole::Holder(const TRequest& r, std::uint32_t claimed,
                                           const std::string& password_digest) {
  std::optional<TSession> s = host_->IdentityOf(r, claimed, password_digest);
  if (!s) {
    if (std::optional<TSession> behind = ctx_.sessions.HomeUserBehind(r))
      ctx_.log.Event("refused a lobby request without its user's credentials by", behind->user, behind->peer);
    return std::nullopt;
  }
  r.endpoint.Adopt(r.handle);
  return s;
}

bool TLobbyRole::Runs(const TLobbyRoom& room, std::uint32_t user) {
  return user == room.owner || store_.OnList(room.id, TRoomList::kDeputy, user) ||
         store_.OnList(room.id, TRoomList::kManagers, user);
}

bool TLobbyRole::OrdinaryChild(std::uint16_t category, std::uint16_t subcategory) {
  std::optional<TLobbyCategory> top = store_.Category(category);
  std::optional<TLobbyCategory> child = store_.Category(subcategory);
  return top && child && top->parent == 0 && top->kind == 0 && child->parent == category && child->kind == 0;
}

// ---- categories

std::uint32_t TLobbyRole::PeopleInAllRooms(double now) {
  const auto wall = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(people_mutex_);
    if (people_.at && wall - *people_.at < kPeopleCountAge) return people_.people;
  }
  std::uint64_t all = 0;
  for (const TCategoryPeople& p : store_.PeopleByCategory(now)) all += p.people;
  const auto people = static_cast<std::uint32_t>(std::min<std::uint64_t>(all, 0xFFFFFFFF));
  std::lock_guard lock(people_mutex_);
  people_ = {wall, people};
  return people;
}

lw::TCategories TLobbyRole::CategoryReply(double now) {
  // A room counts in its subcategory and in its top-level category; a hot category shows everyone.
  std::map<std::uint16_t, std::uint64_t> people;
  std::uint64_t all = 0;
  for (const TCategoryPeople& p : store_.PeopleByCategory(now)) {
    people[p.subcategory] += p.people;
    if (p.category != p.subcategory) people[p.category] += p.people;
    all += p.people;
  }
  auto clamp = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFF));
  };
  lw::TCategories reply;
  reply.people = clamp(all);
  {
    std::lock_guard lock(people_mutex_);
    people_ = {std::chrono::steady_clock::now(), reply.people};
  }
  for (const TLobbyCategory& c : store_.Categories()) {
    lw::TCategory entry;
    entry.id = c.id;
    entry.parent = c.parent;
    entry.name = c.name;
    entry.kind = c.kind;
    entry.parameter = c.parameter;
    if (c.kind == 0) entry.people = clamp(people[c.id]);
    if (c.kind == 1) entry.people = reply.people;
    reply.categories.push_back(std::move(entry));
  }
  return reply;
}

bool TLobbyRole::OnCategories(const TRequest& r, std::vector<Bytes>& replies) {
  if (!lw::IsCategoriesRequest(lobby_text::Message(r))) return false;
  if (!Behind(r)) return true;
  replies.push_back(lw::BuildCategories(CategoryReply(Now())));
  return true;
}

// ---- searches and category pages

bool TLobbyRole::OnSearch(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TSearch> m = lw::ReadSearch(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Caller(r, m->user);
  if (!s) return true;
  const double now = Now();
  TRoomQuery query;
  query.now = now;
  query.limit = lobby::kRoomsPerPage;
  bool any = true;  // false: nothing can match
  std::uint32_t page = 1;
  switch (m->kind) {
    case lw::kSearchCategory: {
      std::optional<TLobbyCategory> category =
          m->category <= 0xFFFF ? store_.Category(static_cast<std::uint16_t>(m->category)) : std::nullopt;
      // Rooms live in ordinary categories; a hot one shows the fullest rooms of them all.
      any = category && (category->kind == 0 || category->kind == 1);
      query.by = category && category->kind == 1 ? TRoomQuery::kEvery : TRoomQuery::kCategory;
      query.fullest_first = category && category->kind == 1;
      query.value = m->category;
      page = std::max<std::uint32_t>(m->page, 1);
      break;
    }
    case lw::kSearchNumber:
      query.by = TRoomQuery::kNumber;
      query.value = m->room;
      break;
    case lw::kSearchOwner:
      query.by = TRoomQuery::kOwner;
      query.value = m->owner;
      break;
    case lw::kSearchName:
      query.by = TRoomQuery::kName;
      query.name = lobby_text::Trimmed(m->name);
      any = !query.name.empty();
      break;
    default:
      return true;
  }
  lw::TSearchResult result;
  result.people = PeopleInAllRooms(now);
  result.user = s->user;
  result.kind = m->kind;
  result.category = m->category;
  TRoomPage found;
  if (any) {
    query.offset = static_cast<std::size_t>(page - 1) * lobby::kRoomsPerPage;
    found = store_.Search(query);
    // A page past the last one shows the last one.
    const std::uint64_t pages = (found.matches + lobby::kRoomsPerPage - 1) / lobby::kRoomsPerPage;
    if (found.matches > 0 && page > pages) {
      page = static_cast<std::uint32_t>(pages);
      query.offset = static_cast<std::size_t>(page - 1) * lobby::kRoomsPerPage;
      found = store_.Search(query);
    }
  }
  result.pages =
      U16(std::max<std::uint64_t>((found.matches + lobby::kRoomsPerPage - 1) / lobby::kRoomsPerPage, 1));
  result.page = U16(page);
  result.matches = U16(found.matches);
  for (const TLobbyRoom& room : found.rooms) result.rooms.push_back(EntryOf(room));
  replies.push_back(lw::BuildSearchResult(result));
  return true;
}

// ---- the user's rooms and a room's details

bool TLobbyRole::OnRoomList(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TRoomListRequest> m = lw::ReadRoomListRequest(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Caller(r, m->user);
  if (!s) return true;
  lw::TRoomListReply reply;
  reply.user = s->user;
  reply.kind = m->kind;
  if (m->kind == 0) {
    const double now = Now();
    for (const TLobbyRoom& room : store_.OwnRooms(s->user, now, lobby::kMaxListed))
      reply.rooms.push_back({room.id, room.name, lw::kGroupCreated, room.open_flag});
    const std::size_t room_left = lobby::kMaxListed - std::min(reply.rooms.size(), lobby::kMaxListed);
    for (const TLobbyRoom& room : store_.Favourites(s->user, now, room_left))
      reply.rooms.push_back({room.id, room.name, lw::kGroupFavourite, room.open_flag});
  } else if (m->kind == 1 || m->kind == 2) {
    std::optional<TLobbyRoom> room = store_.Room(m->room);
    // The details for editing are the owner's only.
    if (!room || (m->kind == 2 && room->owner != s->user)) return true;
    reply.details = DetailsOf(*room);
  } else {
    return true;
  }
  replies.push_back(lw::BuildRoomListReply(reply));
  return true;
}

// ---- entering a room

std::uint8_t TLobbyRole::Admit(const TSession& s, const TLobbyRoom& room, std::optional<TRoomNode>& node) {
  namespace er = enter_result;
  if (room.Expired(Now())) return er::kNoRoom;
  if (room.frozen) return er::kFrozen;
  if (store_.OnList(room.id, TRoomList::kBlack, s.user)) return er::kBlackListed;
  const bool runs = Runs(room, s.user);
  if (room.open_flag != lw::kRoomOpen && !runs && !lobby::Permitted(s.user_type, TPermitType::EnterCloseRoom))
    return er::kClosed;
  if (room.people >= room.max_members && !runs && !lobby::Permitted(s.user_type, TPermitType::EnterFullRoom))
    return er::kFull;
  node = store_.PlaceRoom(room.id, static_cast<std::int64_t>(std::time(nullptr)));
  return node ? er::kAdmitted : er::kFailed;
}

bool TLobbyRole::OnEnter(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TEnter> m = lw::ReadEnter(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Caller(r, m->user);
  if (!s) return true;
  lw::TEnterReply reply;
  reply.type = lw::enter_reply::kFromLobby;
  reply.room = m->room;
  std::optional<TRoomNode> node;
  try {
    std::optional<TLobbyRoom> room = store_.Room(m->room);
    reply.result = room ? Admit(*s, *room, node) : enter_result::kNoRoom;
    if (node) {
      reply.server = node->room;
      reply.second_server = node->data;
      // The room plug-in asks for the password when the flag is 1; the room server checks it.
      reply.flag = room->password_hash.empty() ? 0 : 1;
    }
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("lobby store: ") + e.what());
    reply.result = enter_result::kFailed;
  }
  replies.push_back(lw::BuildEnterReply(reply));
  return true;
}

}  // namespace kiv::server
