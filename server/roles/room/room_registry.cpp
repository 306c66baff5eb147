#include "room_registry.h"

namespace kiv::server {

TRoom* TRoomSet::Find(std::uint32_t room) {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? nullptr : &it->second;
}

TRoom& TRoomSet::Hold(const TLobbyRoom& record, const TRoomSettings& settings, bool& created) {
  auto [it, inserted] = rooms_.try_emplace(record.id, record, settings);
  created = inserted;
  return it->second;
}

std::vector<std::uint32_t> TRoomSet::Held() const {
  std::vector<std::uint32_t> out;
  out.reserve(rooms_.size());
  for (const auto& [id, room] : rooms_) out.push_back(id);
  return out;
}

void TRoomSet::ForgetIfIdle(std::uint32_t room, std::int64_t now) {
  auto it = rooms_.find(room);
  if (it != rooms_.end() && it->second.Forgettable(now)) rooms_.erase(it);
}

std::optional<TSeat> TRoomSet::SeatOf(std::uint16_t connection) const {
  auto it = seats_.find(connection);
  if (it == seats_.end()) return std::nullopt;
  return it->second;
}

std::vector<room_wire::TMemberState> TRoomSet::Seat(TRoom& room, TRoomMember member) {
  seats_[member.connection] = {room.record.id, member.user};
  return room.Add(std::move(member));
}

std::optional<TRoomMember> TRoomSet::Unseat(TRoom& room, std::uint32_t user,
                                            std::vector<room_wire::TMemberState>& told) {
  std::optional<TRoomMember> gone = room.Remove(user, told);
  if (gone) {
    auto it = seats_.find(gone->connection);
    if (it != seats_.end() && it->second == TSeat{room.record.id, user}) seats_.erase(it);
  }
  return gone;
}

std::uint16_t TRoomSet::BindData(std::uint32_t room, std::uint32_t user, std::uint16_t connection) {
  UnbindData(connection);
  std::uint16_t& bound = data_[{room, user}];
  const std::uint16_t before = bound;
  if (before != 0) data_seats_.erase(before);
  bound = connection;
  data_seats_[connection] = {room, user};
  return before == connection ? 0 : before;
}

void TRoomSet::UnbindData(std::uint16_t connection) {
  auto it = data_seats_.find(connection);
  if (it == data_seats_.end()) return;
  data_.erase({it->second.room, it->second.user});
  data_seats_.erase(it);
}

std::uint16_t TRoomSet::DataConnection(std::uint32_t room, std::uint32_t user) const {
  auto it = data_.find({room, user});
  return it == data_.end() ? 0 : it->second;
}

std::optional<TSeat> TRoomSet::DataSeatOf(std::uint16_t connection) const {
  auto it = data_seats_.find(connection);
  if (it == data_seats_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kiv::server
