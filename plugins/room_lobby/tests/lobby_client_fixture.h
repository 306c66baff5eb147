// The room lobby's end-to-end tests' helpers: a real client (the session manager in this process,
// KivChatRoom and the stand-in "KivChatRoom_Inside" KivRoomProbe.so loaded from its Plugins folder)
// against the real server, driven through the room panel, the lobby window, the room information
// window and the administration window as a user drives them. The plug-in's classes live in its own
// module, so the windows are found by their object names and their Qt and Global widget types.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/wire.h"
#include "controls/frame_bar.h"
#include "declare/declare.h"
#include "lobby_client.h"
#include "manager/message_forms.h"
#include "plugin/plugin_manager.h"
#include "protocol/home.h"
#include "protocol/lobby.h"
#include "qt_app.h"
#include "qt_wait.h"
#include "session_fixture.h"

namespace kiv::lobby_e2e {

using testing::JoinLobby;
using testing::TLobbyUser;

namespace lw = lobby_wire;

inline constexpr const char* kRoomPlugin = "KivChatRoom_Inside";
// The demo rooms of 10003 (--seed-demo): 1001..1006, one of each kind with a layout; 1003 behind a
// password; 1006 alone in subcategory 44.
inline constexpr std::uint32_t kFirstDemoRoom = 1001, kPasswordRoom = 1003, kLastDemoRoom = 1006;
inline constexpr std::uint32_t kDemoOwner = 10003;
inline constexpr std::uint16_t kWordsCategory = 44;

class TrayApplicationEnvironment : public QtApplicationEnvironment {
 public:
  void SetUp() override {
    QtApplicationEnvironment::SetUp();
    QApplication::setQuitOnLastWindowClosed(false);
  }
};
inline const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TrayApplicationEnvironment);

// Puts the room lobby plug-in and the stand-in room plug-in into the client's Plugins folder.
inline void InstallRoomLobby(const std::filesystem::path& app) {
  const std::filesystem::path bin = KIV_BIN_DIR;
  const std::filesystem::path probes = std::filesystem::path(KIV_TEST_DIR) / "room_lobby_fixtures";
  std::filesystem::copy_file(bin / "Plugins" / "KivChatRoom.so", app / "Plugins" / "KivChatRoom.so");
  std::filesystem::copy_file(probes / "KivRoomProbe.so", app / "Plugins" / "KivRoomProbe.so");
}

// ---- the windows ------------------------------------------------------------------------------------

template <typename T = QWidget>
T* Child(QWidget* window, const char* name) {
  return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

// The visible top-level window of that object name.
inline QWidget* Window(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  return nullptr;
}

inline QWidget* Panel() {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QLatin1String("RoomPanel")) return w;
  return nullptr;
}
inline TKivFrameBar* Bar() { return Child<TKivFrameBar>(Panel(), "RoomBar"); }
inline QAction* PanelAction(const char* name) { return Child<QAction>(Panel(), name); }

// The caption of a room group's section ("我创建的聊天室[1]"); empty while the panel lacks it.
inline QString GroupCaption(std::uint8_t group) {
  TKivFrameBarItem* section = Bar() ? Bar()->GetItem(group) : nullptr;
  return section ? section->CaptionText() : QString();
}
// The rooms of a group's section, top to bottom.
inline std::vector<std::uint32_t> GroupRooms(std::uint8_t group) {
  std::vector<std::pair<int, std::uint32_t>> rows;
  if (TKivFrameBarItem* section = Bar() ? Bar()->GetItem(group) : nullptr)
    for (TKivButton* b : section->findChildren<TKivButton*>(QStringLiteral("RoomButton")))
      rows.emplace_back(b->y(), static_cast<std::uint32_t>(b->Tag));
  std::sort(rows.begin(), rows.end());
  std::vector<std::uint32_t> rooms;
  for (const auto& r : rows) rooms.push_back(r.second);
  return rooms;
}
inline bool GroupShows(std::uint8_t group, const std::vector<std::uint32_t>& rooms) {
  return RunUntil([&] { return GroupRooms(group) == rooms; });
}

inline QMenu* PanelMenu() { return Child<QMenu>(Panel(), "RoomPanelMenu"); }

// A right-click on a room's button of a group: the room is under the mouse and the panel menu opens.
inline bool RightClickRoom(std::uint8_t group, std::uint32_t room) {
  TKivFrameBarItem* section = Bar() ? Bar()->GetItem(group) : nullptr;
  TKivButton* button = section ? section->GetItem(static_cast<std::int32_t>(room)) : nullptr;
  if (!button) return false;
  const QPoint at(button->width() / 2, button->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(button->mapToGlobal(at)), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, button->mapToGlobal(at));
  QApplication::sendEvent(button, &menu);
  return RunUntil([] { return PanelMenu()->isVisible(); });
}

// The lobby window, opened with the panel's "聊天室大厅" button, once its categories arrived.
inline QWidget* OpenLobby() {
  Child<QPushButton>(Panel(), "LobbyButton")->click();
  QWidget* lobby = nullptr;
  RunUntil([&] {
    lobby = Window("RoomListForm");
    auto* bar = Child<TKivFrameBar>(lobby, "CategoryBar");
    return bar && bar->GetItem(4) && bar->GetItem(4)->GetItem(kWordsCategory);
  });
  return lobby;
}

// The room numbers the lobby's list shows, in order.
inline std::vector<std::uint32_t> ListedRooms(QWidget* lobby) {
  std::vector<std::uint32_t> rooms;
  auto* list = Child<QListWidget>(lobby, "RoomList");
  for (int i = 0; list && i < list->count(); ++i)
    rooms.push_back(list->item(i)->text().section(QLatin1Char(' '), 0, 0).toUInt());
  return rooms;
}
inline bool ListShows(QWidget* lobby, const std::vector<std::uint32_t>& rooms) {
  return RunUntil([&] { return ListedRooms(lobby) == rooms; });
}

// A search from the lobby's search box, as typed there.
inline void Search(QWidget* lobby, std::uint8_t kind, const QString& text) {
  auto* kinds = Child<QComboBox>(lobby, "SearchKind");
  kinds->setCurrentIndex(kinds->findData(kind));
  auto* box = Child<QLineEdit>(lobby, "SearchBox");
  box->clear();
  box->insert(text);
  Child<QPushButton>(lobby, "SearchButton")->click();
}
inline bool FindRoom(QWidget* lobby, std::uint32_t room) {
  Search(lobby, lw::kSearchNumber, QString::number(room));
  return ListShows(lobby, {room});
}

// A click on a category's button in the lobby's category bar.
inline void ChooseCategory(QWidget* lobby, std::uint16_t parent, std::uint16_t category) {
  Child<TKivFrameBar>(lobby, "CategoryBar")->GetItem(parent)->GetItem(category)->click();
}

// Selects the room in the lobby's list; false when the list does not show it.
inline bool SelectListed(QWidget* lobby, std::uint32_t room) {
  const std::vector<std::uint32_t> rooms = ListedRooms(lobby);
  const auto at = std::find(rooms.begin(), rooms.end(), room);
  if (at == rooms.end()) return false;
  auto* list = Child<QListWidget>(lobby, "RoomList");
  list->setCurrentItem(list->item(static_cast<int>(at - rooms.begin())));
  return true;
}

// ---- what the stand-in room plug-in got ---------------------------------------------------------------

// A hand-over (0x70034) as the stand-in wrote it down: the 41-byte TChatRoomServerInfo.
struct THandOver {
  std::uint32_t room = 0;
  WireAddress server, second_server;
  std::uint8_t flag = 0;
};

inline std::vector<std::string> ProbeLog(const std::filesystem::path& app) {
  std::vector<std::string> lines;
  std::ifstream in(app / "room_probe.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<THandOver> HandOvers(const std::filesystem::path& app) {
  std::vector<THandOver> got;
  for (const std::string& line : ProbeLog(app)) {
    if (!line.starts_with("70034 ")) continue;
    const std::string hex = line.substr(6);
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    if (bytes.size() != sizeof(TChatRoomServerInfo)) continue;
    RecordReader r(bytes);
    got.push_back({r.u32(0), {r.text(4, 15), r.u16(20)}, {r.text(22, 15), r.u16(38)}, r.u8(40)});
  }
  return got;
}

// ---- the per-user file ChatRoomInfo.dat ---------------------------------------------------------------

struct TFileRoom {
  std::uint32_t room = 0;
  std::string name;
  std::uint8_t group = 0;
  std::uint8_t open_flag = 0;
  bool operator==(const TFileRoom&) const = default;
};
struct TRoomFile {
  std::uint32_t user = 0;
  std::int32_t version = 0;
  std::vector<TFileRoom> rooms;
};

inline constexpr std::size_t kFileHeaderSize = 8, kFileRecordSize = 47;

inline std::optional<TRoomFile> ReadRoomFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < kFileHeaderSize || (bytes.size() - kFileHeaderSize) % kFileRecordSize != 0)
    return std::nullopt;
  RecordReader r(bytes);
  TRoomFile f{r.u32(0), r.i32(4), {}};
  for (std::size_t at = kFileHeaderSize; at < bytes.size(); at += kFileRecordSize)
    f.rooms.push_back({r.u32(at), r.text(at + 4, 40), r.u8(at + 45), r.u8(at + 46)});
  return f;
}

inline void WriteRoomFile(const std::filesystem::path& file, const TRoomFile& f) {
  RecordWriter w(kFileHeaderSize + f.rooms.size() * kFileRecordSize);
  w.u32(0, f.user).i32(4, f.version);
  for (std::size_t i = 0; i < f.rooms.size(); ++i) {
    const std::size_t at = kFileHeaderSize + i * kFileRecordSize;
    w.u32(at, f.rooms[i].room).text(at + 4, 40, f.rooms[i].name).u8(at + 45, f.rooms[i].group);
    w.u8(at + 46, f.rooms[i].open_flag);
  }
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.view().data()), static_cast<std::streamsize>(w.view().size()));
}

// The room numbers of one group of the file, in file order.
inline std::vector<std::uint32_t> FileGroup(const std::filesystem::path& file, std::uint8_t group) {
  std::vector<std::uint32_t> rooms;
  if (const std::optional<TRoomFile> f = ReadRoomFile(file))
    for (const TFileRoom& r : f->rooms)
      if (r.group == group) rooms.push_back(r.room);
  return rooms;
}

// ---- the client ------------------------------------------------------------------------------------

// The real client of a test fixture (`Base`: ClientTest or one of its servers' fixtures) with the room
// lobby installed, and what a user does with it.
template <class Base>
class TRoomLobbyClient : public Base {
 protected:
  // Signs `code` in through the login server of the application folder's DBConfig.ini; the room panel
  // is there once the room lobby started.
  void SignIn(std::uint32_t code) {
    this->StartClient();
    ASSERT_TRUE(this->LoginWindowShown());
    this->PressLogin(QString::number(code), QStringLiteral("kivora"));
    ASSERT_TRUE(this->SignedIn());
    ASSERT_TRUE(RunUntil([] { return Bar() && Bar()->GetItem(lw::kGroupVisited); }));
  }
  void SignOut() {
    ClientTest::TearDown();
    ASSERT_TRUE(RunUntil([] { return !GlobalManager; }));
  }

  std::filesystem::path RoomFile(std::uint32_t code) const {
    return this->app_.path() / std::to_string(code) / "ChatRoomInfo.dat";
  }
  std::vector<THandOver> HandOvers() const { return lobby_e2e::HandOvers(this->app_.path()); }
  std::vector<std::string> ProbeLog() const { return lobby_e2e::ProbeLog(this->app_.path()); }

  // What one rental day costs the signed-in user, from the server parameters the client received: the
  // price, or for a user type that may abate (the price div 100) times the percentage.
  static std::uint64_t PricePerDay() {
    const proto::TServerParameters& p = GlobalManager->ServerParam;
    const std::uint32_t price = p.u32(proto::params::kRoomPrice);
    if (!GlobalManager->CheckPermit(GlobalManager->Me->user_type, TPermitType::Abate)) return price;
    return static_cast<std::uint64_t>(price / 100) * p.u32(proto::params::kRoomAbatePercent);
  }
  static std::uint32_t MinimumDays() { return GlobalManager->ServerParam.u32(proto::params::kMinimumDays); }

  // The room information window "新建聊天室" from the panel menu, once it lists the subcategories.
  static QWidget* NewRoomWindow() {
    PanelAction("CreateRoomAction")->trigger();
    QWidget* info = nullptr;
    RunUntil([&] {
      info = Window("RoomInfoForm");
      return info && Child<QComboBox>(info, "SubcategoryCombo")->count() > 0;
    });
    return info;
  }
  // Types a new room's name, description and days into the window, as a user does.
  static void FillNewRoom(QWidget* info, const QString& name, std::uint32_t days) {
    // Chinese text goes in as an input method puts it (key clicks carry Latin-1 only).
    Child<QLineEdit>(info, "NameBox")->insert(name);
    Child<QPlainTextEdit>(info, "DescriptionBox")->insertPlainText(QStringLiteral("一起来聊天"));
    auto* days_box = Child<QLineEdit>(info, "DaysBox");
    days_box->selectAll();
    QTest::keyClicks(days_box, QString::number(days));
  }
  // Creates a room through the window and waits for its success message; its number, 0 on failure.
  static std::uint32_t CreateRoomThroughWindow(const QString& name, std::uint32_t days) {
    const std::vector<std::uint32_t> before = GroupRooms(lw::kGroupCreated);
    QWidget* info = NewRoomWindow();
    if (!info) return 0;
    FillNewRoom(info, name, days);
    Child<QPushButton>(info, "SaveButton")->click();
    std::uint32_t room = 0;
    RunUntil([&] {
      for (std::uint32_t r : GroupRooms(lw::kGroupCreated))
        if (std::find(before.begin(), before.end(), r) == before.end()) room = r;
      return room != 0;
    });
    const QString told = QStringLiteral("你的聊天室已经成功的创建，聊天室号码是%1。").arg(room);
    return room != 0 && MessageShown(told) ? room : 0;
  }

  // Finds the room by its number in the lobby window, selects it and presses "进入聊天室", answering Yes
  // when asked to leave the room the user is in (the question's text goes to `asked`). Returns at once:
  // the hand-over follows the lobby server's answer.
  static bool EnterFromLobby(QWidget* lobby, std::uint32_t room, QString* asked = nullptr) {
    if (!FindRoom(lobby, room) || !SelectListed(lobby, room)) return false;
    if (PluginManager->GetPluginWorking(kRoomPlugin)) AnswerQuestion(true, asked);
    Child<QPushButton>(lobby, "EnterButton")->click();
    return true;
  }
  // The next hand-over after the `seen` ones the stand-in got.
  std::optional<THandOver> NextHandOver(std::size_t seen) const {
    std::vector<THandOver> got;
    RunUntil([&] {
      got = HandOvers();
      return got.size() > seen;
    });
    return got.size() > seen ? std::optional<THandOver>(got[seen]) : std::nullopt;
  }

  // A protocol client of the lobby signed in as `code` through `login` (before the real client signs
  // that user in: a second sign-in ends the first session).
  static std::unique_ptr<TLobbyUser> JoinLobbyAs(const WireAddress& login, std::uint32_t code) {
    auto user = JoinLobby(login, code);
    EXPECT_TRUE(user->ok()) << "user " << code;
    return user;
  }
  // The minimum days of a new room, from the parameters the protocol client received.
  static std::uint16_t MinimumDays(const TLobbyUser& user) {
    return static_cast<std::uint16_t>(RecordReader(user.s.parameters).u32(proto::params::kMinimumDays));
  }
};

}  // namespace kiv::lobby_e2e
