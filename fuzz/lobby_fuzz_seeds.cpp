// Writes the seed corpora of fuzz_lobby_server and fuzz_lobby_client from the typed builders:
//   lobby_fuzz_seeds DIR   writes DIR/lobby_server/* and DIR/lobby_client/*
// Each seed is a short session in its target's record format (see the targets' headers): the
// requests a signed-in user and the demo rooms' owner make, and the replies a lobby sends the plug-in
// between the operations that wait for them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_checks.h"
#include "base/wire.h"
#include "protocol/lobby.h"

namespace {

using namespace kiv;
namespace lw = lobby_wire;

constexpr std::uint32_t kUser = 10001, kOwner = 10003, kOther = 10002, kGuest = 900000000;
const std::string kDigest = MD5("kivora", 2);
const std::string kMachine = MD5("fuzz-machine", 4);

class TSeed {
 public:
  // fuzz_lobby_server: a whole request on connection `connection` (0 10001, 1 10003, 2 a guest).
  TSeed& Request(std::uint8_t connection, const Bytes& message) {
    Head({static_cast<std::uint8_t>(connection | 4), 0}, message.size());
    bytes_.insert(bytes_.end(), message.begin(), message.end());
    return *this;
  }
  // fuzz_lobby_client: a whole reply.
  TSeed& Reply(const Bytes& message) {
    Head({0x40}, message.size());
    bytes_.insert(bytes_.end(), message.begin(), message.end());
    return *this;
  }
  // fuzz_lobby_client: operation `operation` with its value and text.
  TSeed& Operate(std::uint8_t operation, std::uint32_t value, const std::string& text = {}) {
    Head({static_cast<std::uint8_t>(0x80 | operation)}, 4 + text.size());
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    StoreU32(bytes_.data() + at, value);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  void Write(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  void Head(std::vector<std::uint8_t> head, std::size_t length) {
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 2);
    StoreU16(bytes_.data() + at, static_cast<std::uint16_t>(length));
  }
  Bytes bytes_;
};

// ---- requests ------------------------------------------------------------------------------------

Bytes Search(std::uint32_t user, std::uint8_t kind, std::uint32_t value, const std::string& name = {}) {
  lw::TSearch m;
  m.user = user;
  m.kind = kind;
  if (kind == lw::kSearchCategory) {
    m.category = value;
    m.page = 1;
  }
  if (kind == lw::kSearchNumber) m.room = value;
  if (kind == lw::kSearchOwner) m.owner = value;
  m.name = name;
  return lw::BuildSearch(m);
}

lw::TCreate NewRoom(std::uint32_t user, const std::string& name, std::uint16_t days) {
  lw::TCreate m;
  m.name = name;
  m.category = 4;
  m.subcategory = 41;
  m.max_members = 10;
  m.open_days = days;
  m.max_speakers = 3;
  m.description = "一个房间";
  m.open_flag = lw::kRoomOpen;
  m.user = user;
  m.password_digest = kDigest;
  m.machine_digest = kMachine;
  return m;
}

Bytes Modify(std::uint32_t user, std::uint32_t room, std::uint16_t days) {
  lw::TCreate m = NewRoom(user, "改过的房间", days);
  m.modify = 1;
  m.room_kind = 1;
  m.room = room;
  return lw::BuildCreate(m);
}

Bytes Collection(std::uint32_t user, std::uint8_t kind, std::uint32_t room, std::uint32_t target) {
  return lw::BuildCollection({target, room, user, kind, kDigest, kMachine});
}

Bytes Enter(std::uint32_t user, std::uint32_t room) {
  lw::TEnter m;
  m.room = room;
  m.user = user;
  m.nickname = "用户";
  return lw::BuildEnter(m);
}

Bytes Setup(std::uint32_t user, std::uint32_t room, std::uint32_t deputy) {
  lw::TRoomSetup m;
  m.user = user;
  m.room = room;
  m.welcome = "欢迎";
  m.public_chat = 1;
  m.deputy = deputy;
  m.background = "http://127.0.0.1/bg.jpg";
  m.password_digest = kDigest;
  m.machine_digest = kMachine;
  return lw::BuildRoomSetup(m);
}

void WriteServerSeeds(const std::filesystem::path& dir) {
  TSeed()
      .Request(0, lw::BuildCategoriesRequest())
      .Request(0, Search(kUser, lw::kSearchCategory, 4))
      .Request(0, Search(kUser, lw::kSearchCategory, 41))
      .Request(0, Search(kUser, lw::kSearchCategory, 11))
      .Request(2, Search(kGuest, lw::kSearchNumber, 1001))
      .Write(dir / "pages");
  TSeed()
      .Request(0, Search(kUser, lw::kSearchNumber, 1003))
      .Request(0, Search(kUser, lw::kSearchOwner, kOwner))
      .Request(0, Search(kUser, lw::kSearchName, 0, "大厅"))
      .Write(dir / "searches");
  TSeed()
      .Request(0, lw::BuildCreate(NewRoom(kUser, "新房间", 10)))
      .Request(0, lw::BuildRoomListRequest({kUser, 0, 0}))
      .Request(0, lw::BuildRoomListRequest({kUser, 1007, 2}))
      .Request(0, Modify(kUser, 1007, 20))
      .Write(dir / "create_modify");
  TSeed()
      .Request(1, lw::BuildRoomListRequest({kOwner, 1001, 2}))
      .Request(1, Modify(kOwner, 1001, 375))
      .Request(1, Modify(kOwner, 1001, 300))
      .Write(dir / "owner_modify");
  TSeed()
      .Request(0, Enter(kUser, 1001))
      .Request(0, Enter(kUser, 1003))
      .Request(1, Enter(kOwner, 1002))
      .Request(2, Enter(kGuest, 1004))
      .Write(dir / "enter");
  TSeed()
      .Request(0, Collection(kUser, lw::kCollect, 1001, kUser))
      .Request(1, Collection(kOwner, lw::kAddManager, 1001, kOther))
      .Request(1, Collection(kOwner, lw::kAddBlack, 1002, kUser))
      .Request(0, Enter(kUser, 1002))
      .Request(1, Collection(kOwner, lw::kRemoveBlack, 1002, kUser))
      .Request(0, Collection(kUser, lw::kUncollect, 1001, kUser))
      .Write(dir / "lists");
  TSeed()
      .Request(1, lw::BuildManagersRequest({1001, kOwner}))
      .Request(1, Setup(kOwner, 1001, kOther))
      .Request(0, Setup(kUser, 1001, 0))
      .Write(dir / "setup");
}

// ---- replies ------------------------------------------------------------------------------------

lw::TRoomEntry Entry(std::uint32_t room) {
  lw::TRoomEntry e;
  e.room = room;
  e.name = "房间" + std::to_string(room);
  e.max_members = 10;
  e.owner = kOwner;
  e.open_flag = lw::kRoomOpen;
  e.room_kind = 1;
  e.description = "一个房间";
  return e;
}

Bytes SearchResult(std::uint8_t kind, std::uint32_t category, std::vector<std::uint32_t> rooms) {
  lw::TSearchResult m;
  m.people = 12;
  m.user = kUser;
  m.kind = kind;
  m.category = category;
  m.pages = 2;
  m.page = 1;
  m.matches = static_cast<std::uint16_t>(rooms.size());
  for (std::uint32_t room : rooms) m.rooms.push_back(Entry(room));
  return lw::BuildSearchResult(m);
}

Bytes EnterReply(std::uint32_t room, std::uint8_t result) {
  lw::TEnterReply m;
  m.type = lw::enter_reply::kFromLobby;
  m.result = result;
  m.room = room;
  m.server = {"127.0.0.2", 9013};
  m.second_server = {"127.0.0.3", 9014};
  return lw::BuildEnterReply(m);
}

void WriteClientSeeds(const std::filesystem::path& dir) {
  constexpr std::uint8_t kEnter = 0, kCategory = 1, kFind = 2, kAdminister = 3, kCollect = 4, kChange = 5,
                         kRefresh = 6, kLocal = 7;
  lw::TCategories categories;
  categories.people = 12;
  categories.categories = {{1, 0, "热门", 12, 1, "", 0},
                           {4, 0, "聊天交友", 12, 0, "", 0},
                           {41, 4, "闲聊", 7, 0, "", 0},
                           {42, 4, "音乐", 5, 0, "", 0},
                           {5, 0, "网页", 0, 3, "http://127.0.0.1/chatroom.php?u=$UserCode", 0}};
  TSeed().Operate(kCategory, 4).Reply(lw::BuildCategories(categories)).Write(dir / "categories");
  TSeed()
      .Operate(kCategory, 41)
      .Reply(SearchResult(lw::kSearchCategory, 41, {1001, 1002, 1003}))
      .Operate(kFind, 0, "1001")
      .Reply(SearchResult(lw::kSearchNumber, 0, {1001}))
      .Write(dir / "search");
  TSeed visits;
  for (std::uint32_t room = 1001; room <= 1012; ++room)
    visits.Operate(kEnter, room).Reply(EnterReply(room, 0));
  visits.Write(dir / "visits");
  TSeed()
      .Operate(kEnter, 1001)
      .Reply(EnterReply(1001, 2))
      .Operate(kEnter, 1002)
      .Reply(EnterReply(1002, 6))
      .Write(dir / "enter_refused");
  lw::TRoomListReply list;
  list.user = kUser;
  list.rooms = {{1007, "我的房间", lw::kGroupCreated, lw::kRoomOpen},
                {1001, "房间1001", lw::kGroupFavourite, 1}};
  lw::TRoomListReply details;
  details.user = kUser;
  details.kind = 1;
  details.details = {1001, "房间1001", 4, 41, 10, 3, kOwner, "一个房间", 46000, 365, 1, 1, 0, 0};
  TSeed()
      .Operate(kRefresh, 0)
      .Reply(lw::BuildRoomListReply(list))
      .Reply(lw::BuildRoomListReply(details))
      .Write(dir / "room_list");
  lw::TRoomSetup setup;
  setup.room = 1001;
  setup.user = kUser;
  setup.welcome = "欢迎";
  TSeed()
      .Operate(kAdminister, 1001)
      .Reply(lw::BuildManagersReply({lw::kListManagers, {kOther}}))
      .Reply(lw::BuildManagersReply({lw::kListBlack, {10004, 10005}}))
      .Reply(lw::BuildRoomSetup(setup))
      .Reply(lw::BuildCollectionResult({10006, 0, lw::kAddBlack, 1001}))
      .Write(dir / "admin");
  TSeed()
      .Operate(kChange, 0, "新房间")
      .Reply(lw::BuildCreateResult({kUser, 0, 0, 1007, 46000}))
      .Operate(kChange, 1001 << 1 | 1, "改过的房间")
      .Reply(lw::BuildCreateResult({kUser, 3, 1, 1001, 46000}))
      .Write(dir / "create");
  TSeed()
      .Operate(kCollect, 1001)
      .Reply(lw::BuildCollectionResult({kUser, 0, lw::kCollect, 1001}))
      .Reply(lw::BuildCollectionResult({kUser, 0, lw::kUncollect, 1001}))
      .Write(dir / "collect");
  TSeed()
      .Operate(kLocal, 41, std::string(1, 5))    // show a category
      .Operate(kLocal, 1001, std::string(1, 4))  // enter a room
      .Reply(EnterReply(1001, 0))
      .Write(dir / "local");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lobby_fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const char* target : {"lobby_server", "lobby_client"})
    std::filesystem::create_directories(root / target);
  WriteServerSeeds(root / "lobby_server");
  WriteClientSeeds(root / "lobby_client");
  return 0;
}
