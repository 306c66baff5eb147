// The lobby requests that change something and carry the credential pair: creating and modifying a
// room (0x50008), favourites, administrators and the black list (0x50012), and a room's settings
// (0x50060, with the read of its lists, 0x50024).
#include <ctime>

#include "lobby_role.h"
#include "lobby_rules.h"
#include "lobby_settings.h"
#include "lobby_text.h"

namespace kiv::server {

namespace lw = lobby_wire;

namespace {

// The results of 0x50009 the client knows.
namespace create_result {
inline constexpr std::uint8_t kDone = 0, kTooMany = 2, kNoMoney = 3, kFailed = 4, kTooFewDays = 5,
                              kNoRoom = 6;
}  // namespace create_result

// The results of 0x50013. Kind 2 and 4 read 1 as a duplicate, 3 as a full list, 4 as the owner (or
// an administrator), 5 as no permission; kind 3 reads 3 as no permission; kind 0 reads 1 as
// collected before; every kind reads 2 as no such room and 6 as a failure.
namespace list_result {
inline constexpr std::uint8_t kDone = 0, kDuplicate = 1, kNoRoom = 2, kFull = 3, kStaff = 4, kNotAllowed = 5,
                              kFailed = 6;
inline constexpr std::uint8_t kNotAllowedToRemoveManager = 3;
}  // namespace list_result

// The results of a 0x50060 reply: 0 saved; the client applies nothing else.
namespace setup_result {
inline constexpr std::uint8_t kSaved = 0, kNotAllowed = 1, kRefused = 2;
}  // namespace setup_result

std::uint8_t ListResult(TListChange change, std::uint8_t full) {
  switch (change) {
    case TListChange::kDone:
      return list_result::kDone;
    case TListChange::kDuplicate:
      return list_result::kDuplicate;
    case TListChange::kFull:
      return full;
    case TListChange::kMissing:
      return list_result::kNoRoom;
  }
  return list_result::kFailed;
}

// A room name and description as a client may set them.
bool ValidRoomText(const std::string& name, const std::string& description) {
  return !lobby_text::Trimmed(name).empty() && lobby_text::IsLine(name) && lobby_text::IsLines(description);
}

}  // namespace

// ---- creating and modifying a room

bool TLobbyRole::OnCreate(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TCreate> m = lw::ReadCreate(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Holder(r, m->user, m->password_digest);
  if (!s) return true;
  lw::TCreateResult out;
  out.user = s->user;
  out.modified = m->modify == 1 ? 1 : 0;
  try {
    if (m->modify == 0) {
      out.result = Create(*s, *m, out);
    } else if (m->modify == 1) {
      out.result = Modify(*s, *m, out);
    } else {
      out.result = create_result::kFailed;
    }
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("lobby store: ") + e.what());
    out.result = create_result::kFailed;
  }
  replies.push_back(lw::BuildCreateResult(out));
  return true;
}

std::uint8_t TLobbyRole::Create(const TSession& s, const lw::TCreate& m, lw::TCreateResult& out) {
  namespace cr = create_result;
  if (!ValidRoomText(m.name, m.description) ||
      (m.open_flag != lw::kRoomOpen && m.open_flag != lw::kRoomClosed) || m.max_members < 1 ||
      m.max_members > lobby::kMaxMembersOfNewRoom || m.max_speakers < 1 ||
      m.max_speakers > lobby::kMaxSpeakers || !OrdinaryChild(m.category, m.subcategory))
    return cr::kFailed;
  if (m.open_days == 0 || m.open_days < lobby::MinimumDays(ctx_.config.parameters)) return cr::kTooFewDays;
  TLobbyRoom room;
  room.name = lobby_text::Trimmed(m.name);
  room.category = m.category;
  room.subcategory = m.subcategory;
  room.max_members = m.max_members;
  room.max_speakers = m.max_speakers;
  room.owner = s.user;
  room.password_hash = m.password.empty() ? std::string() : ctx_.hasher.Hash(m.password);
  room.description = m.description;
  room.open_days = m.open_days;
  room.open_flag = m.open_flag;
  room.kind = lobby::kCreatedRoomKind;
  const std::int64_t price = lobby::RoomPrice(ctx_.config.parameters, s.user_type, m.open_days);
  const TChargeResult paid =
      store_.CreateRoom(room, price, ctx_.config.rooms_per_user, Now(), std::time(nullptr));
  switch (paid.outcome) {
    case TChargeOutcome::kDone:
      out.room = paid.room;
      out.rent_start = paid.rent_start;
      if (price > 0) balance_changed_(s.user, paid.balance);
      ctx_.log.Event("room " + std::to_string(paid.room) + " created for " + std::to_string(price) + " by",
                     s.user, s.peer);
      return cr::kDone;
    case TChargeOutcome::kCapReached:
      return cr::kTooMany;
    case TChargeOutcome::kNoMoney:
      return cr::kNoMoney;
    default:
      return cr::kFailed;
  }
}

std::uint8_t TLobbyRole::Modify(const TSession& s, const lw::TCreate& m, lw::TCreateResult& out) {
  namespace cr = create_result;
  std::optional<TLobbyRoom> room = store_.Room(m.room);
  if (!room || room->Expired(Now())) return cr::kNoRoom;
  out.room = room->id;
  out.rent_start = room->rent_start;
  // Only the owner may change a room; open days only grow (what was paid for stays paid for).
  if (room->owner != s.user) return cr::kFailed;
  if (m.open_days < room->open_days) return cr::kTooFewDays;
  if (!ValidRoomText(m.name, m.description) ||
      (m.open_flag != lw::kRoomOpen && m.open_flag != lw::kRoomClosed) ||
      m.category != (room->category & 0xFF) || m.max_speakers < 1 || m.max_speakers > lobby::kMaxSpeakers)
    return cr::kFailed;
  // The days and speakers of a room of a larger kind are not the owner's to change.
  if (room->kind != lobby::kCreatedRoomKind &&
      (m.open_days != room->open_days || m.max_speakers != room->max_speakers))
    return cr::kFailed;
  TLobbyRoom changed = *room;
  // The client knows only the low byte of the subcategory: the same byte keeps the room's.
  if (m.subcategory != (room->subcategory & 0xFF)) {
    if (!OrdinaryChild(room->category, m.subcategory)) return cr::kFailed;
    changed.subcategory = m.subcategory;
  }
  changed.name = lobby_text::Trimmed(m.name);
  // The room window never receives the password, so an empty one keeps the room's; a new one
  // replaces it.
  if (!m.password.empty()) changed.password_hash = ctx_.hasher.Hash(m.password);
  changed.description = m.description;
  changed.max_speakers = m.max_speakers;
  changed.open_days = m.open_days;
  changed.open_flag = m.open_flag;
  const std::int64_t price = lobby::RoomPrice(ctx_.config.parameters, s.user_type,
                                              static_cast<std::int64_t>(m.open_days) - room->open_days);
  const TChargeResult paid = store_.ModifyRoom(changed, room->open_days, price, Now(), std::time(nullptr));
  switch (paid.outcome) {
    case TChargeOutcome::kDone:
      if (price > 0) balance_changed_(s.user, paid.balance);
      Tell(changed.id, TRoomNews::kChanged);
      return cr::kDone;
    case TChargeOutcome::kNoMoney:
      return cr::kNoMoney;
    default:
      return cr::kFailed;
  }
}

// ---- favourites, administrators and the black list

bool TLobbyRole::OnCollection(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TCollection> m = lw::ReadCollection(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Holder(r, m->user, m->password_digest);
  if (!s) return true;
  // Favourites are one's own: a target of someone else's is no request of this user's.
  if ((m->kind == lw::kCollect || m->kind == lw::kUncollect) && m->target != s->user) return true;
  if (m->kind > lw::kRemoveBlack) return true;
  std::uint8_t result = list_result::kFailed;
  try {
    result = Collect(*s, *m);
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("lobby store: ") + e.what());
  }
  replies.push_back(lw::BuildCollectionResult({m->target, result, m->kind, m->room}));
  return true;
}

std::uint8_t TLobbyRole::Collect(const TSession& s, const lw::TCollection& m) {
  namespace lr = list_result;
  if (m.kind == lw::kUncollect) {
    store_.RemoveFavourite(s.user, m.room);
    return lr::kDone;
  }
  std::optional<TLobbyRoom> room = store_.Room(m.room);
  if (!room || room->Expired(Now())) return lr::kNoRoom;
  if (m.kind == lw::kCollect) {
    // One's own rooms are in the first group already.
    if (room->owner == s.user) return lr::kDuplicate;
    return ListResult(store_.AddFavourite(s.user, room->id, lobby::kMaxFavourites, Now()), lr::kFailed);
  }
  return ChangeList(s, m, *room);
}

std::uint8_t TLobbyRole::ChangeList(const TSession& s, const lw::TCollection& m, const TLobbyRoom& room) {
  namespace lr = list_result;
  const bool owner = s.user == room.owner;
  const bool deputy = store_.OnList(room.id, TRoomList::kDeputy, s.user);
  const bool manager = store_.OnList(room.id, TRoomList::kManagers, s.user);
  // A code that is nobody's (or a guest's) is not added to a list.
  auto account = [&](std::uint32_t code) {
    TLookup found = ctx_.store.Lookup(code);
    if (found.status == TLookup::kFailed) throw std::runtime_error("the account store failed");
    return found.status == TLookup::kFound;
  };
  switch (m.kind) {
    case lw::kAddManager:
      if (!owner) return lr::kNotAllowed;
      if (m.target == room.owner) return lr::kStaff;
      if (!account(m.target)) return lr::kFailed;
      return ListResult(store_.AddToList(room.id, TRoomList::kManagers, m.target, lobby::kMaxManagers),
                        lr::kFull);
    case lw::kRemoveManager:
      if (!owner) return lr::kNotAllowedToRemoveManager;
      store_.RemoveFromList(room.id, TRoomList::kManagers, m.target);
      return lr::kDone;
    case lw::kAddBlack:
      if (!owner && !deputy && !manager) return lr::kNotAllowed;
      if (Runs(room, m.target)) return lr::kStaff;
      if (m.target == 0) return lr::kFailed;
      return ListResult(store_.AddToList(room.id, TRoomList::kBlack, m.target, lobby::kMaxBlackList),
                        lr::kFull);
    case lw::kRemoveBlack:
      if (!owner && !deputy && !(manager && store_.Settings(room.id).managers_unblock != 0))
        return lr::kNotAllowed;
      store_.RemoveFromList(room.id, TRoomList::kBlack, m.target);
      return lr::kDone;
    default:
      return lr::kFailed;
  }
}

// ---- a room's lists and settings

bool TLobbyRole::OnManagers(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TManagersRequest> m = lw::ReadManagersRequest(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Caller(r, m->user);
  if (!s) return true;
  std::optional<TLobbyRoom> room = store_.Room(m->room);
  if (!room || !Runs(*room, s->user)) return true;
  // The administration window fills its lists from the two replies and its controls from the
  // settings.
  replies.push_back(lw::BuildManagersReply({lw::kListManagers, store_.List(room->id, TRoomList::kManagers)}));
  replies.push_back(lw::BuildManagersReply({lw::kListBlack, store_.List(room->id, TRoomList::kBlack)}));
  replies.push_back(lw::BuildRoomSetup(
      lobby::SettingsMessage(setup_result::kSaved, s->user, room->id, store_.Settings(room->id))));
  return true;
}

bool TLobbyRole::OnSetup(const TRequest& r, std::vector<Bytes>& replies) {
  std::optional<lw::TRoomSetup> m = lw::ReadRoomSetup(lobby_text::Message(r));
  if (!m) return false;
  std::optional<TSession> s = Holder(r, m->user, m->password_digest);
  if (!s) return true;
  TRoomSettings saved;
  std::uint8_t result = setup_result::kRefused;
  try {
    result = Configure(*s, *m, saved);
  } catch (const std::exception& e) {
    ctx_.log.Line(std::string("lobby store: ") + e.what());
  }
  replies.push_back(lw::BuildRoomSetup(lobby::SettingsMessage(result, s->user, m->room, saved)));
  return true;
}

std::uint8_t TLobbyRole::Configure(const TSession& s, const lw::TRoomSetup& m, TRoomSettings& saved) {
  namespace sr = setup_result;
  std::optional<TLobbyRoom> room = store_.Room(m.room);
  if (!room || room->Expired(Now())) return sr::kNotAllowed;
  const bool owner = s.user == room->owner;
  if (!owner && !store_.OnList(room->id, TRoomList::kDeputy, s.user)) return sr::kNotAllowed;
  saved = store_.Settings(room->id);
  // The deputy owner is the owner's to choose.
  if (!owner && m.deputy != saved.deputy) return sr::kNotAllowed;
  if (m.type != 0 || m.background_mode > 3 || m.public_chat > 1 || m.managers_unblock > 1 ||
      !lobby_text::IsPictureAddress(m.background) || !lobby_text::IsPictureAddress(m.icon) ||
      !lobby_text::IsLines(m.welcome) || m.deputy == room->owner)
    return sr::kRefused;
  if (m.deputy != 0 && m.deputy != saved.deputy) {
    TLookup deputy = ctx_.store.Lookup(m.deputy);
    if (deputy.status == TLookup::kFailed) throw std::runtime_error("the account store failed");
    if (deputy.status != TLookup::kFound) return sr::kRefused;
  }
  TRoomSettings next;
  next.opaque = m.opaque;
  next.background = m.background;
  next.background_mode = m.background_mode;
  next.welcome = m.welcome;
  next.public_chat = m.public_chat;
  next.deputy = m.deputy;
  next.managers_unblock = m.managers_unblock;
  next.icon = m.icon;
  if (!store_.SaveSettings(room->id, next)) return sr::kNotAllowed;
  saved = next;
  Tell(room->id, TRoomNews::kSettings);
  return sr::kSaved;
}

}  // namespace kiv::server
