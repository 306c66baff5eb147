// ChatRoomI_Manager: the room plug-in's manager, everything inside one room. The lobby plug-in hands
// it the room's two servers (local message 0x70034); it connects to both, enters, keeps the member
// list and each member's state, follows room changes and settings, connects to the members of small
// rooms directly, reconnects after a loss, and shows all of it through its windows (TRoomView).
//
// Trust: room-wide messages (enter answers, member lists, arrivals and departures, member states,
// system messages, room changes, settings) are taken only from the room server's connection
// (TRoomServers), and the room's state changes only as the room server says. Over a member's direct
// connection only the hello (member state kind 0) counts, and only from the connection whose address
// and port are that member's in the member list, saying hello to this user. A server connection that
// is lost is believed no more; after three failed reconnections the lobby is asked where the room is
// now (TLobbyQuery).
//
// Deferred actions (`AsynFunction`): one cancellable single-shot timer per action; starting a pending
// action restarts it. 1 stop this plug-in, 2 tell the user the room cannot be reached, 5 empty the
// member list and reconnect the room server, 6 reconnect the data server.
//
// Threads: main thread only (transport mode 0). Connecting and questions let window events run, and
// the manager may be freed meanwhile: every such wait is checked before the manager goes on.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "declare/declare.h"
#include "lobby_query.h"
#include "member_connector.h"
#include "protocol/lobby.h"
#include "protocol/room.h"
#include "room_media.h"
#include "room_member.h"
#include "room_notice.h"
#include "room_servers.h"
#include "system/deferred_actions.h"

namespace kiv::room {

class TRoomView;

struct TRoomOptions {
  std::uint32_t connect_timeout_ms = 15000;  // every connection: the servers, members, the lobby
  int reconnect_ms = 5000;                   // between two attempts to reconnect a server
  int list_connect_delay_ms = 500;           // small rooms: before connecting to a listed member
  int arrival_connect_delay_ms = 5000;       // small rooms: before connecting to a member who arrived
};

// Deferred actions.
enum TRoomAction : int {
  kActionStop = 1,
  kActionCannotEnter = 2,
  kActionReconnectRoom = 5,
  kActionReconnectData = 6,
};
inline constexpr int kDeferredMs = 100;
inline constexpr int kKickedStopMs = 500;
// How a kick names the member (the extra argument of member state kind 7).
inline constexpr std::uint8_t kKickByAddress = 0, kKickByComputer = 1, kKickByCode = 2;
// Failed reconnections of a server before the lobby is asked where the room is.
inline constexpr int kFailuresBeforeLobby = 3;

// The room's settings as the room server last pushed them.
struct TRoomSettings {
  bool public_chat = false;
  std::string welcome;
  std::string background;  // the background picture's address
  std::uint8_t background_mode = 0;
};

class TManager : public QObject {
  Q_OBJECT

 public:
  using TViewFactory = std::function<std::unique_ptr<TRoomView>(TManager&)>;
  // Stops this plug-in (deferred action 1); called from the event loop, never from inside the manager.
  using TStopper = std::function<void()>;

  TManager(const TViewFactory& make_view, TStopper stop_plugin, TRoomOptions options = {});
  // The stop sequence: closes the user's media, removes every member, closes the windows and both
  // server connections, and tells the lobby (0x70045) and the main program (0x70026).
  ~TManager() override;
  TManager(const TManager&) = delete;
  TManager& operator=(const TManager&) = delete;

  // Transport callbacks of the plug-in.
  void OnDataRecive(std::uint16_t remote, const std::uint8_t* data, std::uint32_t size);
  void OnDisConnect(std::uint16_t remote, std::uint8_t reason);
  // Local messages to this plug-in (protocol/local/room.h).
  void DealMessage(std::uint32_t code, const void* data, std::uint32_t size);

  // The hand-over: connects to both servers, asks for the password when the room has one and enters.
  // A hand-over while the room server's connection is held, or while leaving, is ignored.
  void ConnectServer(const TChatRoomServerInfo& info);

  // Shows the room windows again (the plug-in was started again).
  void BringToFront();

  // ---- operations of the windows ----
  // The speak button: gives up the microphone or the queue place, or asks for a microphone.
  void RequestSpeak();
  // Member commands (they go to the room server; the member changes when it answers): bans of kinds
  // 1 to 3 toggled, the microphone given or taken, a kick (by user code 2, address 0 or computer 1),
  // the temporary administrator toggled.
  void ToggleBan(std::uint32_t code, room_wire::TStateKind kind);
  void ToggleSpeaker(std::uint32_t code);
  void Kick(std::uint32_t code, std::uint8_t how);
  void ToggleTemporaryManager(std::uint32_t code);
  // "退出聊天室": the plug-in stops a moment later.
  void Leave();
  void SendMemberState(room_wire::TStateKind kind, std::uint8_t value, std::uint32_t target,
                       std::uint8_t extra = 0);

  // ---- state ----
  // My own member entry; null until the member list holds me.
  TMember* Me() const;
  TMember* GetRoomMember(std::uint32_t code) const { return members_.Find(code); }
  const TMemberList& Members() const { return members_; }
  const std::optional<TRoomInfo>& Room() const { return room_; }
  std::uint8_t RoomKind() const { return room_ ? room_->RoomKind : 0; }
  bool CheckManager(const TMember& member) const;
  int getManagerCount() const { return members_.ManagerCount(); }
  // The microphone queue, in arrival order.
  const std::vector<std::uint32_t>& Queue() const { return queue_; }
  // The speaker displays: the member each shows, 0 for a free one.
  const std::vector<std::uint32_t>& Displays() const { return displays_; }
  const TRoomSettings& Settings() const { return settings_; }
  const TRoomServers& Servers() const { return servers_; }
  const TRoomMedia& Media() const { return media_; }
  bool Ready() const { return ready_; }
  TRoomView& View() { return *view_; }
  std::uint32_t MyCode() const;

  void AsynFunction(int action, int delay_ms);
  void StopAsynFunction(int action);

 private:
  // Receiving (room_receive.cpp).
  void DealRoomMessage(std::uint32_t code, std::span<const std::uint8_t> message);
  void DealEnterRoom(std::span<const std::uint8_t> message);
  void Entered(const room_wire::TEnterReply& reply);
  void DealRoomMemberList(std::span<const std::uint8_t> message);
  void DealUserEnterQuitRoom(std::span<const std::uint8_t> message);
  void DealServerMessage(std::span<const std::uint8_t> message);
  void DealRoomChanged(std::span<const std::uint8_t> message);
  void DealRoomSetup(std::span<const std::uint8_t> message);
  void DealDirectMessage(std::uint16_t remote, std::uint32_t code, std::span<const std::uint8_t> message);
  void DealLobbyAnswer(const lobby_wire::TEnterReply& reply);

  // Member states (room_states.cpp).
  void DealMemberState(std::span<const std::uint8_t> message);
  void DealBan(TMember& target, const TMember* op, const room_wire::TMemberState& m);
  bool DealMicrophone(TMember& target, const TMember* op, const room_wire::TMemberState& m);
  void DealQueue(TMember& target, bool join);
  void DealKick(TMember& target, const TMember* op, const room_wire::TMemberState& m);
  void DealTemporaryManager(TMember& target, const TMember* op, const room_wire::TMemberState& m);
  // Gives up my microphone or my queue place, as the speak button does.
  void ReleaseMicrophone();
  // Switches my video off, as the video button does.
  void SwitchVideoOff();
  void LeaveQueue(TMember& member);

  // Members (room_manager.cpp).
  std::unique_ptr<TMember> MakeMember(const room_wire::TMemberEntry& entry) const;
  TMember* AddMemberToRoom(std::unique_ptr<TMember> member);
  void DelMemberFromRoom(std::uint32_t code, bool announce);
  void ClearRoomMember();
  void ChangeMemberState(const TMember& member);
  bool Hidden(const TMember& member) const;
  bool AttachDisplay(TMember& member);
  void ReleaseDisplay(TMember& member);
  void ConnectMember(const TMember& member, int delay_ms);
  void MemberConnected(std::uint32_t code, std::uint16_t handle);
  void ShowNotice(const TNotice& notice);
  bool IHoldRole() const;

  // Connections.
  Bytes EnterRequest(const std::string& password) const;
  void ReConnectServer(TServer server);
  void AskLobby();
  void ServerLost(TServer server);
  void RunAction(int action);

  std::unique_ptr<TRoomView> view_;
  TStopper stop_plugin_;
  TRoomOptions options_;
  TRoomServers servers_;
  TLobbyQuery lobby_query_;
  TMemberConnector connector_;
  TRoomMedia media_;
  TChatRoomServerInfo hand_over_{};
  std::optional<TRoomInfo> room_;
  std::string password_;
  TMemberList members_;
  std::vector<std::uint32_t> queue_;
  std::vector<std::uint32_t> displays_;
  TRoomSettings settings_;
  std::map<TServer, int> failures_;  // failed reconnections in a row
  TDeferredActions actions_{this, [this](int action) { RunAction(action); }};
  bool ready_ = false;
  bool leaving_ = false;  // kicked out or leaving: a lost server is not reconnected
};

}  // namespace kiv::room
