// Writes the seed corpora of fuzz_room_server and fuzz_room_client from the typed builders:
//   room_fuzz_seeds DIR   writes DIR/room_server/* and DIR/room_client/*
// Each seed is a short session in its target's record format (see the targets' headers): what the
// members of the demo room 1002 ask the room and data servers, and what a room server and a member
// send the room plug-in, with the member commands between them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_checks.h"
#include "base/wire.h"
#include "protocol/lobby.h"
#include "protocol/room.h"

namespace {

using namespace kiv;
namespace lw = lobby_wire;
namespace rw = room_wire;
using K = rw::TStateKind;

const std::string kDigest = MD5("kivora", 2);
const std::string kMachine = MD5("fuzz-machine", 4);

class TSeed {
 public:
  // fuzz_room_server: a whole request from client `client` (0 10001, 1 10003, 2 10002, 3 nobody)
  // to the room role, or to the data role.
  TSeed& Request(std::uint8_t client, const Bytes& message, bool to_data = false) {
    Head({static_cast<std::uint8_t>(client | 4 | (to_data ? 8 : 0)), 0}, message.size());
    return Append(message);
  }
  // fuzz_room_client: a whole message on handle `which` (0 the room server, 1 the data server, 2
  // the member).
  TSeed& Message(std::uint8_t which, const Bytes& message) {
    Head({static_cast<std::uint8_t>(0x40 | which)}, message.size());
    return Append(message);
  }
  // fuzz_room_client: member command `command` on `code` with `argument`.
  TSeed& Command(std::uint8_t command, std::uint32_t code, std::uint8_t argument = 0) {
    Head({static_cast<std::uint8_t>(0x80 | command)}, 5);
    Bytes b(5);
    StoreU32(b.data(), code);
    b[4] = argument;
    return Append(b);
  }
  void Write(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  TSeed& Append(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  void Head(std::vector<std::uint8_t> head, std::size_t length) {
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 2);
    StoreU16(bytes_.data() + at, static_cast<std::uint16_t>(length));
  }
  Bytes bytes_;
};

// ---- the servers' side -----------------------------------------------------------------------------

constexpr std::uint32_t kUser = 10001, kOwner = 10003, kOther = 10002;
constexpr std::uint8_t kUserClient = 0, kOwnerClient = 1, kOtherClient = 2, kNobody = 3;

Bytes Enter(std::uint32_t user, std::uint32_t room, const std::string& room_password = {}) {
  lw::TEnter m;
  m.room = room;
  m.user = user;
  m.nickname = "用户";
  m.password = room_password;
  m.password_digest = kDigest;
  m.machine_digest = kMachine;
  return lw::BuildEnter(m);
}

Bytes State(std::uint32_t room, std::uint32_t op, std::uint32_t target, K kind, std::uint8_t value,
            std::uint8_t extra = 0) {
  return rw::BuildMemberState({room, op, target, static_cast<std::uint8_t>(kind), value, kDigest, extra});
}

void WriteServerSeeds(const std::filesystem::path& dir) {
  constexpr std::uint32_t kRoom = 1002;
  TSeed()
      .Request(kUserClient, State(kRoom, kUser, kUser, K::kQueue, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kUser, K::kMicrophone, 1))
      .Request(kOtherClient, State(kRoom, kOther, kOther, K::kMicrophone, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kOwner, K::kMicrophone, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kOwner, K::kVideo, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kUser, K::kMicrophone, 0))
      .Write(dir / "microphones");
  TSeed()
      .Request(kOwnerClient, State(kRoom, kOwner, kOther, K::kTextBan, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kOther, K::kAudioBan, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kUser, K::kTemporaryManager, 1))
      .Request(kUserClient, State(kRoom, kUser, kOther, K::kVideoBan, 1))
      .Request(kOwnerClient, State(kRoom, kOwner, kOther, K::kAudioBan, 0))
      .Request(kUserClient, State(kRoom, kUser, kOther, K::kPrivateTalk, 1))
      .Write(dir / "bans");
  TSeed()
      .Request(kOwnerClient, State(kRoom, kOwner, kOther, K::kKick, 1, 2))
      .Request(kOtherClient, Enter(kOther, kRoom))
      .Request(kOtherClient, State(kRoom, kOther, kOwner, K::kKick, 1, 0))
      .Request(kUserClient, State(kRoom, kOwner, kOther, K::kKick, 1, 1))
      .Write(dir / "kicks");
  TSeed()
      .Request(kUserClient, Enter(kUser, 1001))
      .Request(kUserClient, Enter(kUser, 1001), true)
      .Request(kOtherClient, Enter(kOther, 1003))
      .Request(kOtherClient, Enter(kOther, 1003, "kivora"))
      .Request(kNobody, Enter(kUser, kRoom))
      .Request(kUserClient, Enter(kUser, kRoom))
      .Write(dir / "enter");
}

// ---- the plug-in's side ------------------------------------------------------------------------------

constexpr std::uint32_t kMe = 10001, kMember = 10002, kPluginRoom = 5001;
constexpr std::uint8_t kRoomServer = 0, kDataServer = 1, kDirect = 2;

rw::TMemberEntry Entry(std::uint32_t code, std::uint8_t role = rw::kRoleMember, std::uint8_t user_type = 0) {
  return {code, "成员" + std::to_string(code), 1, 0, {"127.0.0.1", 40000}, user_type, role};
}

Bytes Arrival(const rw::TMemberEntry& e, bool entered = true) {
  return rw::BuildMemberEnterLeave({entered, e, 3});
}

Bytes PluginState(std::uint32_t op, std::uint32_t target, K kind, std::uint8_t value,
                  std::uint8_t extra = 0) {
  return rw::BuildMemberState({kPluginRoom, op, target, static_cast<std::uint8_t>(kind), value, {}, extra});
}

void WriteClientSeeds(const std::filesystem::path& dir) {
  TSeed()
      .Message(kRoomServer, Arrival(Entry(20001)))
      .Message(kRoomServer, Arrival(Entry(20002, rw::kRoleManager)))
      .Message(kRoomServer, rw::BuildMemberList({{Entry(20003), Entry(20004, 0, 5)}}))
      .Message(kRoomServer, Arrival(Entry(20001), false))
      .Message(kRoomServer, rw::BuildSystemMessage("系统维护"))
      .Write(dir / "members");
  TSeed()
      .Message(kRoomServer, PluginState(kMe, kMe, K::kQueue, 1))
      .Message(kRoomServer, PluginState(10003, kMe, K::kMicrophone, 1))
      .Message(kRoomServer, PluginState(kMember, kMember, K::kMicrophone, 1))
      .Message(kRoomServer, PluginState(kMember, kMember, K::kVideo, 1))
      .Message(kRoomServer, PluginState(10003, kMember, K::kAudioBan, 1))
      .Message(kRoomServer, PluginState(10003, kMember, K::kTemporaryManager, 1))
      .Command(0, kMe)
      .Command(2, kMember)
      .Write(dir / "states");
  TSeed()
      .Message(kDirect, PluginState(kMember, kMe, K::kHello, 0))
      .Message(kDirect, PluginState(kMember, kMe, K::kKick, 1))
      .Message(kDataServer, PluginState(10003, kMe, K::kKick, 1))
      .Message(kRoomServer, PluginState(10003, kMember, K::kKick, 1, 2))
      .Write(dir / "direct");
  rw::TEnterReply changed;
  changed.room = kPluginRoom;
  changed.name = "小房间";
  changed.max_speakers = 3;
  changed.room_kind = rw::kSmallRoom;
  changed.rent_start = 45000;
  changed.open_days = 30000;
  changed.owner = 10003;
  changed.open_flag = lw::kRoomOpen;
  lw::TRoomSetup settings;
  settings.type = 1;
  settings.room = kPluginRoom;
  settings.welcome = "欢迎光临";
  settings.public_chat = 1;
  settings.background = "http://127.0.0.1/bg.jpg";
  TSeed()
      .Message(kRoomServer, rw::BuildRoomChanged({kPluginRoom, "新名字", 2, "新说明", lw::kRoomOpen, 1}))
      .Message(kRoomServer, lw::BuildRoomSetup(settings))
      .Message(kRoomServer, rw::BuildEnterReply(changed))
      .Message(kRoomServer, rw::BuildMemberList({{Entry(kMe), Entry(20005)}}))
      .Write(dir / "room_changes");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: room_fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "room_server");
  std::filesystem::create_directories(dir / "room_client");
  WriteServerSeeds(dir / "room_server");
  WriteClientSeeds(dir / "room_client");
  return 0;
}
