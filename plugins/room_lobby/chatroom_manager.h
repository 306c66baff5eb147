// ChatRoom_Manager: the room lobby plug-in's manager. It talks to the lobby server, keeps the user's
// three room groups (in memory and in "ChatRoomInfo.dat"), the room categories, the lobby's search
// and the administration lists, and, when the lobby server admits the user to a room, starts the
// room plug-in "KivChatRoom_Inside" and hands it the room's servers. Its windows (TLobbyView) show
// what it keeps and call its operations.
//
// Trust: lobby replies are taken only from the lobby connection this manager made (TLobbyConnection)
// and only for the signed-in user; a reply that does not hold what it claims changes nothing.
//
// Deferred actions (`AsynFunction`): one cancellable single-shot timer per action; starting a
// pending action restarts it. 1 redraw the panel, 2 refresh the room list, 3 enter the remembered
// room, 4 hand the room's servers to the room plug-in, 5 give the lobby window its own caption back
// and hide its room tab.
//
// Threads: main thread only (transport mode 0; questions and connecting let window events run, and
// the manager may be freed meanwhile: every such wait is checked before the manager goes on).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "declare/declare.h"
#include "lobby_connection.h"
#include "protocol/lobby.h"
#include "room_categories.h"
#include "room_groups.h"
#include "system/deferred_actions.h"

namespace kiv::room_lobby {

class TLobbyView;

struct TLobbyOptions {
  int countdown_tick_ms = 10000;             // the lobby connection's countdown tick
  std::uint32_t connect_timeout_ms = 10000;  // how long connecting to the lobby may take
};

// Deferred actions.
enum TLobbyAction : int {
  kActionDrawRooms = 1,
  kActionUpdateRoomList = 2,
  kActionEnterRoom = 3,
  kActionHandOver = 4,
  kActionLobbyCaption = 5,
};
inline constexpr int kDeferredMs = 100;

// The lobby window's search: which result it waits for and what it shows.
struct TLobbySearch {
  std::uint8_t kind = lobby_wire::kSearchCategory;
  std::uint32_t category = 0;  // the current category; 0 until one is chosen
  std::uint8_t page = 0;
  std::uint8_t pages = 0;
  std::uint16_t matches = 0;  // rooms matching in all, as the server counted them
  std::vector<TRoomInfo> rooms;
};

// A create or modify request as the room information window's fields give it.
struct TRoomChange {
  bool modify = false;
  std::uint32_t room = 0;      // 0 when creating
  std::uint8_t room_kind = 0;  // the room's kind; 0 when creating
  std::string name;
  std::uint16_t category = 0;
  std::uint16_t subcategory = 0;
  std::uint16_t max_members = 0;
  std::uint16_t days = 0;  // the total open days after the request
  std::uint8_t max_speakers = 0;
  std::string password;  // empty: no password
  std::string description;
  bool open = true;
};

// The administration window's room and what the lobby server sent about it.
struct TRoomAdmin {
  TRoomInfo room{};
  std::optional<lobby_wire::TRoomSetup> setup;  // the settings, once received
  std::vector<std::uint32_t> managers;
  std::vector<std::uint32_t> black_list;
};

// Whether a game category may name this plug-in: at most 64 letters, digits, "_" and "-" (a file name
// of the plug-in folder, shown in messages as it is), and none of the plug-ins of this system
// (installing a game unloads the plug-in of its name first).
bool IsGamePluginName(const std::string& name);

class TManager : public QObject {
  Q_OBJECT

 public:
  using TViewFactory = std::function<std::unique_ptr<TLobbyView>(TManager&)>;

  explicit TManager(const TViewFactory& make_view, TLobbyOptions options = {});
  // Clears the ready flag, closes the windows (the lobby window stops the room plug-in) and the
  // lobby connection.
  ~TManager() override;
  TManager(const TManager&) = delete;
  TManager& operator=(const TManager&) = delete;

  // The second half of construction, once the plug-in's callbacks reach this object: shows the
  // panel, fills the groups from the file (or asks the server), takes messages from then on, and
  // opens the lobby window when the user wants it after sign-in.
  void Start();
  void BringToFront();

  // Transport callbacks of the plug-in.
  void OnDataRecive(std::uint16_t remote, const std::uint8_t* data, std::uint32_t size);
  void OnDisConnect(std::uint16_t remote);
  // Local messages to this plug-in (protocol/local/room_lobby.h).
  void DealMessage(std::uint32_t code, void* data, std::uint32_t size);

  // ---- operations of the windows and of other plug-ins ----
  bool ConnectServer();
  // Remembers the record of the room the user chose to enter (the visited group takes it when the
  // lobby server admits the user).
  void ChooseRoom(const TRoomInfo& room);
  // Asks the lobby server to admit the user; asks first when the user is in a room already.
  void EnterRoom(std::uint32_t room);
  // Enters a room known by its id only (another plug-in asked): the room's record in the groups,
  // when they hold it, becomes the chosen one.
  void EnterKnownRoom(std::uint32_t room);
  void ViewRoom(std::uint32_t room);
  void ModifyRoom(std::uint32_t room);
  // Removes a favourite (after a question).
  void DeleteRoom(std::uint32_t room);
  // Collects the room as a favourite.
  void CollectRoom(const TRoomInfo& room);
  // Asks for the user's room list again (groups 1 and 2 are emptied first).
  void UpdateRoomList();
  // Shows the lobby window (creating it).
  void SearchRoom();
  // Opens a fresh room information window for creating a room.
  void CreateRoom();
  // The lobby window's category click: web pages and games go to the view, room categories list
  // their page 1.
  void SelectCategory(std::uint32_t id);
  // A page of the current category; nothing while no category is current.
  void ShowPage(std::uint32_t page);
  // A search by room number, owner's number or room name; false (the list cleared, nothing sent)
  // when a number does not parse, and nothing at all for an empty text.
  bool FindRooms(std::uint8_t kind, const QString& text);
  // Opens the administration window for the room and asks for its lists and settings.
  void AdministerRoom(const TRoomInfo& room);
  // Installs or updates a game plug-in through the updater; false when that failed (the user was
  // told).
  bool UpdateGame(const std::string& plugin);
  void AddUserFriend(std::uint32_t user);
  void ViewUserInfo(std::uint32_t user);
  void ShowMyInfo();
  void ShowRoomList();
  void LoadRoomInfo();
  void SaveRoomInfo();
  void AsynFunction(int action, int delay_ms);

  // ---- requests ----
  void SendSearchRoomMessage(const lobby_wire::TSearch& search);
  void SendCreateRoomMessage(const TRoomChange& change);
  void SendUpdateRoomList(std::uint8_t kind, std::uint32_t room);
  void SendCollectionRoom(std::uint32_t room, std::uint32_t target, std::uint8_t kind);
  void SendEnterQuitRoom(std::uint32_t room);
  void SendGetManagerInfo(std::uint32_t room);
  // Sends the administration window's settings for its room (the opaque setting as received).
  void SendSetupInfo(const lobby_wire::TRoomSetup& setup);
  void SendGetRoomType();

  // ---- state ----
  const TRoomGroups& Groups() const { return groups_; }
  // The room in groups 1 and 2, else 3 (only 3 with `visited_only`); null when none.
  const TRoomInfo* GetRoomInfo(std::uint32_t room, bool visited_only = false) const;
  const TRoomCategories& Categories() const { return categories_; }
  const TRoomCategory* GetRoomType(std::uint32_t category) const { return categories_.Find(category); }
  // People in all rooms, from the last category or search reply.
  std::uint32_t People() const { return people_; }
  const TLobbySearch& Search() const { return search_; }
  const std::optional<TRoomAdmin>& Admin() const { return admin_; }
  const std::optional<TRoomInfo>& ChosenRoom() const { return chosen_; }
  const TChatRoomServerInfo& ServerInfo() const { return server_info_; }
  std::uint32_t RoomUnderMouse() const { return room_under_mouse_; }
  void SetRoomUnderMouse(std::uint32_t room) { room_under_mouse_ = room; }
  bool Ready() const { return ready_; }
  TLobbyConnection& Connection() { return connection_; }
  TLobbyView& View() { return *view_; }
  std::uint32_t MyCode() const;

 private:
  // Receiving.
  void DealSearchRoomMessage(std::span<const std::uint8_t> message);
  void DealCreateRoomMessage(std::span<const std::uint8_t> message);
  void DealUpdateRoomList(std::span<const std::uint8_t> message);
  void DealCollectionRoom(std::span<const std::uint8_t> message);
  void DealEnterQuitRoom(std::span<const std::uint8_t> message);
  void DealReturnManagerInfo(std::span<const std::uint8_t> message);
  void DealSetupInfo(std::span<const std::uint8_t> message);
  void DealRoomType(std::span<const std::uint8_t> message);
  void RoomSaved(const lobby_wire::TCreateResult& result, const TRoomChange& change);
  void Collected(std::uint32_t room);
  void AdminListChanged(const lobby_wire::TCollectionResult& result);
  void Admitted(const lobby_wire::TEnterReply& reply);

  // Sends one request after ConnectServer; false when no connection came about or the manager was
  // freed meanwhile.
  bool Send(std::span<const std::uint8_t> message);
  void RunAction(int action);
  void HandOver();

  std::unique_ptr<TLobbyView> view_;
  TLobbyConnection connection_;
  TRoomGroups groups_;
  TRoomCategories categories_;
  std::uint32_t people_ = 0;
  TLobbySearch search_;
  std::optional<TRoomAdmin> admin_;
  std::uint32_t room_under_mouse_ = 0;
  std::uint32_t room_to_enter_ = 0;  // for deferred action 3
  std::uint32_t entering_ = 0;       // the room of the last enter request
  std::optional<TRoomInfo> chosen_;
  std::optional<TRoomInfo> collecting_;  // the room of the last collection request, when known
  std::optional<TRoomChange> pending_change_;
  TChatRoomServerInfo server_info_{};
  TDeferredActions actions_{this, [this](int action) { RunAction(action); }};
  bool ready_ = false;
};

}  // namespace kiv::room_lobby
