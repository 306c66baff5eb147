// ChatRoomI_LobbyQuery: asks the lobby again which servers hold the room, for a room whose servers
// stopped answering (rooms move to another room node when theirs goes away).
//
// It sends the lobby's enter request (0x50016) for the room, as the lobby plug-in does when the user
// enters, on the lobby connection the lobby plug-in holds (the global manager's ChatRoomServer), or,
// when there is none, on a connection of its own to the lobby address of the login reply, kept until
// the answer came. Only the lobby's enter answer (type 1) for that room, on the connection asked on,
// counts; a lost connection is forgotten. A question without an answer is asked again once its
// patience has run out.
//
// Threads: main thread only. Connect lets window events run; the owner checks that it still exists
// afterwards.
#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/lobby.h"

namespace kiv::room {

class TLobbyQuery {
 public:
  explicit TLobbyQuery(std::uint32_t connect_timeout_ms) : connect_timeout_ms_(connect_timeout_ms) {}
  // Closes a connection of its own.
  ~TLobbyQuery();
  TLobbyQuery(const TLobbyQuery&) = delete;
  TLobbyQuery& operator=(const TLobbyQuery&) = delete;

  // The connection to ask on: the lobby plug-in's, this object's own, or a new one (0 when none came
  // about), to be passed to Ask.
  std::uint16_t Connect();
  // Sends the enter request for `room` on `lobby`; false when it could not be sent.
  bool Ask(std::uint16_t lobby, std::uint32_t room);
  // Whether a question was asked less than `patience_ms` ago and is not answered yet.
  bool Waiting(std::int64_t patience_ms) const;
  // The answer, when `message` from `remote` is the lobby's answer to the pending question; the
  // question is then settled and a connection of its own closed.
  std::optional<lobby_wire::TEnterReply> Answer(std::uint16_t remote, std::span<const std::uint8_t> message);
  // The transport lost `remote`: the question asked on it and the connection are forgotten.
  void Lost(std::uint16_t remote);

 private:
  void CloseOwn();

  std::uint32_t connect_timeout_ms_;
  std::uint16_t asked_on_ = 0;  // the connection the question went on
  std::uint32_t asked_ = 0;     // the room asked about; 0 when no question is pending
  QElapsedTimer asked_since_;
  std::uint16_t own_ = 0;  // a connection of this object's
};

}  // namespace kiv::room
