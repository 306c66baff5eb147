// The rooms this node holds, shared by the room role (members and their state) and the data role
// (each member's data connection): a room object per room with its members, the connection of
// each member on the room endpoint, and the data connections bound to a member of a room.
//
// Lock: one mutex guards all of it, and everything that reads or changes it runs inside With(), on
// whichever thread: the dispatch threads of the room and data endpoints, the work pool (entering),
// the lobby's threads and the node bus (room changes), the home endpoint (a session that ends).
// Inside: work in memory and sends only. TEndpoint::Send and Disconnect queue what they are given
// and return, and the transport calls no role while it holds its own lock, so the two locks are
// always taken in this order. Never the store, a password hash or a wait inside. What is sent
// inside reaches every member in the order the room changed, whichever thread changed it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "room_state.h"

namespace kiv::server {

// Which member of which room a connection belongs to.
struct TSeat {
  std::uint32_t room = 0;
  std::uint32_t user = 0;
  bool operator==(const TSeat&) const = default;
};

// The state With() hands out; not thread-safe by itself.
class TRoomSet {
 public:
  TRoom* Find(std::uint32_t room);
  // The room, held from now on with `record` and `settings` when it was not (`created` says so).
  TRoom& Hold(const TLobbyRoom& record, const TRoomSettings& settings, bool& created);
  std::vector<std::uint32_t> Held() const;
  // Lets `room` go once nothing of it is kept any more (TRoom::Forgettable).
  void ForgetIfIdle(std::uint32_t room, std::int64_t now);

  // The member a room connection is; nothing for a connection that is none.
  std::optional<TSeat> SeatOf(std::uint16_t connection) const;
  // Adds `member` to `room` under its connection; the states it must learn (TRoom::Add).
  std::vector<room_wire::TMemberState> Seat(TRoom& room, TRoomMember member);
  // Takes `user` out of `room` (TRoom::Remove) and forgets its connection.
  std::optional<TRoomMember> Unseat(TRoom& room, std::uint32_t user,
                                    std::vector<room_wire::TMemberState>& told);

  // Binds the data connection `connection` to `user` of `room` (whether or not it is a member yet:
  // a client that reconnects may enter the data server first). Returns the data connection the
  // user had for the room before, which the caller ends (0: none or the same).
  std::uint16_t BindData(std::uint32_t room, std::uint32_t user, std::uint16_t connection);
  void UnbindData(std::uint16_t connection);
  // The data connection of `user` in `room`, 0 without one.
  std::uint16_t DataConnection(std::uint32_t room, std::uint32_t user) const;
  std::optional<TSeat> DataSeatOf(std::uint16_t connection) const;

 private:
  std::map<std::uint32_t, TRoom> rooms_;
  std::map<std::uint16_t, TSeat> seats_;                                   // room connection -> member
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> data_;  // (room, user) -> data connection
  std::map<std::uint16_t, TSeat> data_seats_;                              // data connection -> (room, user)
};

class TRoomRegistry {
 public:
  // Runs `f(TRoomSet&)` under the registry's lock; its result.
  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(rooms_);
  }

 private:
  std::mutex mutex_;
  TRoomSet rooms_;
};

}  // namespace kiv::server
