#include "room_groups.h"

#include <algorithm>

namespace kiv::room_lobby {

namespace lw = lobby_wire;

namespace {

bool IsOwnGroup(std::uint8_t id) { return id == lw::kGroupCreated || id == lw::kGroupFavourite; }

auto SameRoom(std::uint32_t room) {
  return [room](const TRoomInfo& r) { return r.RoomID == room; };
}

}  // namespace

TRoomGroups::TRoomGroups() {
  groups_[0].id = lw::kGroupCreated;
  groups_[0].name = "我创建的聊天室";
  groups_[1].id = lw::kGroupFavourite;
  groups_[1].name = "我收藏的聊天室";
  groups_[2].id = lw::kGroupVisited;
  groups_[2].name = "我去过的聊天室";
}

const TRoomGroup* TRoomGroups::Group(std::uint8_t id) const {
  return id >= 1 && id <= groups_.size() ? &groups_[id - 1] : nullptr;
}

TRoomGroup* TRoomGroups::Mutable(std::uint8_t id) {
  return id >= 1 && id <= groups_.size() ? &groups_[id - 1] : nullptr;
}

const TRoomInfo* TRoomGroups::Find(std::uint32_t room, bool visited_only) const {
  for (const TRoomGroup& g : groups_) {
    if (visited_only && g.id != lw::kGroupVisited) continue;
    auto it = std::find_if(g.rooms.begin(), g.rooms.end(), SameRoom(room));
    if (it != g.rooms.end()) return &*it;
  }
  return nullptr;
}

std::uint8_t TRoomGroups::OwnGroupOf(std::uint32_t room) const {
  for (std::uint8_t id : {lw::kGroupCreated, lw::kGroupFavourite})
    if (std::any_of(Group(id)->rooms.begin(), Group(id)->rooms.end(), SameRoom(room))) return id;
  return 0;
}

bool TRoomGroups::Add(std::uint8_t group, TRoomInfo room) {
  if (!IsOwnGroup(group)) return false;
  room.Group = group;
  std::vector<TRoomInfo>& rooms = Mutable(group)->rooms;
  auto it = std::find_if(rooms.begin(), rooms.end(), SameRoom(room.RoomID));
  if (it != rooms.end()) {
    *it = room;
    return false;
  }
  if (rooms.size() >= kMaxOwnGroupRooms) return false;
  rooms.push_back(room);
  return true;
}

TRoomInfo* TRoomGroups::Edit(std::uint8_t group, std::uint32_t room) {
  if (!IsOwnGroup(group)) return nullptr;
  std::vector<TRoomInfo>& rooms = Mutable(group)->rooms;
  auto it = std::find_if(rooms.begin(), rooms.end(), SameRoom(room));
  return it == rooms.end() ? nullptr : &*it;
}

bool TRoomGroups::Remove(std::uint8_t group, std::uint32_t room) {
  TRoomGroup* g = Mutable(group);
  return g && std::erase_if(g->rooms, SameRoom(room)) > 0;
}

void TRoomGroups::Clear(std::uint8_t group) {
  if (IsOwnGroup(group)) Mutable(group)->rooms.clear();
}

void TRoomGroups::Visit(TRoomInfo room) {
  std::vector<TRoomInfo>& visited = Mutable(lw::kGroupVisited)->rooms;
  std::erase_if(visited, SameRoom(room.RoomID));
  room.Group = lw::kGroupVisited;
  visited.insert(visited.begin(), room);
  if (visited.size() > kMaxVisitedRooms) visited.resize(kMaxVisitedRooms);
}

std::vector<TRoomInfo> TRoomGroups::Stored() const {
  std::vector<TRoomInfo> all;
  for (const TRoomGroup& g : groups_) {
    for (TRoomInfo room : g.rooms) {
      room.Group = g.id;
      all.push_back(room);
    }
  }
  return all;
}

void TRoomGroups::Restore(const std::vector<TRoomInfo>& rooms) {
  for (TRoomGroup& g : groups_) g.rooms.clear();
  std::vector<TRoomInfo>& visited = Mutable(lw::kGroupVisited)->rooms;
  for (const TRoomInfo& room : rooms) {
    if (IsOwnGroup(room.Group)) {
      Add(room.Group, room);
    } else if (room.Group == lw::kGroupVisited && visited.size() < kMaxVisitedRooms &&
               std::none_of(visited.begin(), visited.end(), SameRoom(room.RoomID))) {
      visited.push_back(room);
    }
  }
}

TRoomInfo ListedRoom(std::uint32_t room, const std::string& name, std::uint8_t group,
                     std::uint8_t open_flag) {
  TRoomInfo info{};
  info.RoomID = room;
  info.RoomName.SetText(name);
  info.Group = group;
  info.OpenFlag = open_flag;
  return info;
}

TRoomInfo RoomFromEntry(const lw::TRoomEntry& entry) {
  TRoomInfo info{};
  info.RoomID = entry.room;
  info.RoomName.SetText(entry.name);
  info.MaxUser = entry.max_members;
  info.CurrentUser = entry.members;
  info.MasterCode = entry.owner;
  info.HasPassword = entry.has_password;
  info.OpenFlag = entry.open_flag;
  info.RoomKind = entry.room_kind;
  info.Highlight = entry.highlight;
  info.ImageURL.SetText(entry.image);
  info.Description.SetText(entry.description);
  return info;
}

TRoomInfo RoomFromDetails(const lw::TRoomDetails& details) {
  TRoomInfo info{};
  info.RoomID = details.room;
  info.RoomName.SetText(details.name);
  info.RoomType = details.category;
  info.RoomSubType = details.subcategory;
  info.MaxUser = details.max_members;
  info.MaxSpeaker = details.max_speakers;
  info.MasterCode = details.owner;
  info.Description.SetText(details.description);
  info.RentStart = details.rent_start;
  info.OpenDays = details.open_days;
  info.OpenFlag = details.open_flag;
  info.RoomKind = details.room_kind;
  info.Highlight = details.highlight;
  info.ParkingSpaces = details.parking_spaces;
  return info;
}

}  // namespace kiv::room_lobby
