// The demo lobby of --seed-demo: a category tree whose top-level category 4 takes new rooms, a hot
// category, a web-page category with the web site's room page, and rooms of one demo user of every
// kind that has a layout, one of them behind the demo password.
#include <ctime>

#include "lobby_role.h"
#include "lobby_rules.h"

namespace kiv::server {

namespace {

constexpr std::uint16_t kDemoDays = 365;

struct TDemoRoom {
  const char* name;
  std::uint8_t kind;
  std::uint16_t subcategory;
  std::uint16_t max_members;
  std::uint8_t max_speakers;
  std::uint8_t parking;
  bool password;  // behind the demo password
  bool highlight;
  const char* description;
};

constexpr TDemoRoom kDemoRooms[] = {
    {"小刚的小屋", 1, 41, 10, 3, 0, false, false, "随便聊聊，欢迎光临。"},
    {"欢乐大厅", 2, 41, 100, 2, 10, false, true, "每晚八点，不见不散。"},
    {"天籁之音", 5, 42, 100, 3, 10, true, false, "需要密码才能进入。"},
    {"K歌之王", 6, 42, 100, 4, 10, false, false, "排麦唱歌，互相捧场。"},
    {"同城交友", 7, 43, 100, 5, 10, false, false, "找找身边的朋友。"},
    {"文字江湖", 9, 44, 50, 1, 0, false, false, "以文会友。"},
};

}  // namespace

void TLobbyRole::SeedDemo(std::uint32_t owner, const std::string& room_password,
                          const std::string& web_page) {
  const TLobbyCategory categories[] = {
      {1, 0, "热门推荐", 1, ""},  {11, 1, "人气聊天室", 1, ""}, {4, 0, "聊天交友", 0, ""},
      {41, 4, "休闲聊天", 0, ""}, {42, 4, "音乐天地", 0, ""},   {43, 4, "同城交友", 0, ""},
      {44, 4, "文字聊天", 0, ""}, {5, 0, "精彩网页", 3, ""},    {51, 5, "聊天室首页", 3, web_page},
  };
  for (const TLobbyCategory& c : categories) {
    if (c.kind == 3 && web_page.empty()) continue;
    store_.SaveCategory(c);
  }
  const double now = Now();
  if (!store_.OwnRooms(owner, now, 1).empty()) return;
  const std::string password_hash = ctx_.hasher.Hash(room_password);
  for (const TDemoRoom& demo : kDemoRooms) {
    TLobbyRoom room;
    room.name = demo.name;
    room.category = 4;
    room.subcategory = demo.subcategory;
    room.max_members = demo.max_members;
    room.max_speakers = demo.max_speakers;
    room.owner = owner;
    room.password_hash = demo.password ? password_hash : std::string();
    room.description = demo.description;
    room.rent_start = now;
    room.open_days = kDemoDays;
    room.kind = demo.kind;
    room.highlight = demo.highlight ? 1 : 0;
    room.parking = demo.parking;
    store_.InsertRoom(room);
  }
}

}  // namespace kiv::server
