// The lobby and room messages, field by field as their layouts give them.
#include <gtest/gtest.h>

#include "protocol/lobby.h"
#include "protocol/room.h"
#include "protocol/room_media.h"
#include "table.h"

namespace kiv::lobby_wire {
namespace {

using table::Layout;

Layout<TEnter> Enter() {
  using T = TEnter;
  return {"0x50016 enter", 0x50016, 150,
          {KIV_NUM(T, room, 4, 4), KIV_NUM(T, user, 8, 4), KIV_STR(T, nickname, 12, 41), KIV_NUM(T, face, 53, 1),
           KIV_NUM(T, camera, 54, 1), KIV_STR(T, password, 55, 41), KIV_STR(T, password_digest, 96, 21),
           KIV_STR(T, machine_digest, 117, 33)},
          BuildEnter, ReadEnter};
}

Layout<TEnterReply> EnterReply() {
  using T = TEnterReply;
  return {"0x50017 enter reply", 0x50017, 213,
          {KIV_NUM(T, type, 4, 1), KIV_NUM(T, result, 9, 1), KIV_NUM(T, room, 10, 4), KIV_ADDR(T, server, 158),
           KIV_ADDR(T, second_server, 176), KIV_NUM(T, flag, 195, 1)},
          BuildEnterReply, ReadEnterReply};
}

TEST(LobbyTableTest, EnterRequestAndReplySitWhereTheLayoutPutsThem) {
  table::CheckBuilder(Enter());
  table::CheckReader(Enter());
  table::CheckBuilder(EnterReply());
  table::CheckReader(EnterReply());
}

// The room groups have no readers yet; their sizes and offsets are pinned so the first user starts
// from the right layout.
TEST(LobbyTableTest, RoomAndMediaLayoutsMatchTheirTables) {
  namespace rw = room_wire;
  namespace mw = room_media_wire;
  struct Row {
    const char* what;
    std::size_t constant;
    std::size_t value;
  };
  const Row rows[] = {
      {"0x50006 size", search::kSize, 66},          {"0x50006 category", search::kCategory, 62},
      {"0x50007 header", search_result::kHeaderSize, 25}, {"0x50007 entry", search_result::kEntrySize, 259},
      {"0x50007 count", search_result::kCount, 23}, {"0x50008 size", create::kSize, 227},
      {"0x50008 description", create::kDescription, 75}, {"0x50008 room", create::kRoom, 176},
      {"0x50008 machine", create::kMachineDigest, 206}, {"0x50009 size", create_result::kSize, 30},
      {"0x50012 size", collection::kSize, 59},      {"0x50012 kind", collection::kKind, 16},
      {"0x50013 size", collection_result::kSize, 18}, {"0x50060 size", room_setup::kSize, 644},
      {"0x50060 welcome", room_setup::kWelcome, 274}, {"0x50060 public chat", room_setup::kPublicChat, 475},
      {"0x50060 deputy", room_setup::kDeputy, 538}, {"0x50060 icon", room_setup::kIcon, 543},
      {"0x50070 entry", categories::kEntrySize, 133},
      {"0x50017 room name", rw::enter_reply::kName, 14}, {"0x50017 warning", rw::enter_reply::kWarningLevel, 194},
      {"0x50017 owner", rw::enter_reply::kOwner, 206}, {"0x50017 parking", rw::enter_reply::kParkingSpaces, 212},
      {"0x50018 entry", rw::member_list::kEntrySize, 67}, {"0x50018 role", rw::member_list::kRole, 66},
      {"0x50019 size", rw::member_enter_leave::kSize, 81}, {"0x50019 phrase", rw::member_enter_leave::kPhrase, 80},
      {"0x50020 size", rw::member_state::kSize, 40}, {"0x50020 extra", rw::member_state::kExtra, 39},
      {"0x50023 warning", rw::room_changed::kWarningLevel, 153}, {"0x50030 length", rw::chat::kLength, 25},
      {"0x50026 header", mw::audio::kHeaderSize, 27}, {"0x50026 sender", mw::audio::kSender, 19},
      {"0x50027 header", mw::video::kHeaderSize, 29}, {"0x50027 height", mw::video::kHeight, 23},
      {"0x50029 port", mw::private_talk::kPort, 38}, {"0x51000 size", mw::node_request::kSize, 14},
      {"0x51001 size", mw::node_state::kSize, 16},
  };
  for (const Row& r : rows) EXPECT_EQ(r.constant, r.value) << r.what;
}

}  // namespace
}  // namespace kiv::lobby_wire
