#include "config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "base/ini.h"
#include "protocol/home.h"

namespace kiv::server {

const std::vector<TParameterField> kParameterFields = {
    {"room_relay", proto::params::kRoomRelay, 1, 1},
    {"relay_max_level", proto::params::kRelayMaxLevel, 4, 5},
    {"relay_ping_threshold", proto::params::kRelayPingThreshold, 4, 300},
    {"relay_max_lower_nodes", proto::params::kRelayMaxLowerNodes, 4, 4},
    {"relay_hello_count", proto::params::kRelayHelloCount, 4, 3},
    {"relay_request_timeout", proto::params::kRelayRequestTimeout, 4, 3000},
    {"relay_check_interval", proto::params::kRelayCheckInterval, 4, 10000},
    {"relay_video_queue", proto::params::kRelayVideoQueue, 4, 200},
    {"relay_audio_queue", proto::params::kRelayAudioQueue, 4, 100},
    {"relay_max_cpu", proto::params::kRelayMaxLoad, 4, 80},
    {"relay_max_memory", proto::params::kRelayMaxMemory, 4, 80},
    {"relay_super_node_ping", proto::params::kSuperNodeMaxPing, 4, 100},
    // One-to-one chat may go through the friend's server when there is no direct connection.
    {"chat_relay", proto::params::kChatRelay, 1, 1},
    {"transfer_fee", proto::params::kTransferFee, 4, 10},
    {"room_abate_percent", proto::params::kRoomAbatePercent, 4, 80},
    {"room_base_price", proto::params::kRoomPrice, 4, 100},
    {"room_min_days", proto::params::kMinimumDays, 4, 30},
    {"broadcast_price", proto::params::kBroadcastPrice, 4, 10},
    {"stamp_clear_price", proto::params::kStampClearPrice, 4, 5},
    {"parking_price", proto::params::kParkingPrice, 4, 50},
};

namespace {

Bytes BuildParameters(const IniFile* ini, std::vector<std::string>* given) {
  proto::TServerParameters p;
  for (const TParameterField& f : kParameterFields) {
    if (ini && given && ini->Find("parameters", f.name)) given->push_back(f.name);
    long long v = ini ? ini->GetInt("parameters", f.name, f.fallback) : f.fallback;
    auto value = static_cast<std::uint32_t>(v);
    if (f.width == 1)
      p.SetU8(f.offset, static_cast<std::uint8_t>(value));
    else
      p.SetU32(f.offset, value);
  }
  return p.Message();
}

bool IsIPv4(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

void UseDemoRoomPrices(TServerConfig& config) {
  auto given = [&](const char* name) {
    return std::find(config.parameters_given.begin(), config.parameters_given.end(), name) !=
           config.parameters_given.end();
  };
  RecordWriter w(config.parameters);
  if (!given("room_base_price")) w.u32(proto::params::kRoomPrice, kDemoRoomPrice);
  if (!given("room_min_days")) w.u32(proto::params::kMinimumDays, kDemoRoomMinimumDays);
}

bool ParseAddress(const std::string& text, WireAddress& out) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string ip = text.substr(0, colon);
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || end != last || port == 0 || port > 65535 || !IsIPv4(ip)) return false;
  out = {ip, static_cast<std::uint16_t>(port)};
  return true;
}

THashCost ParseHashCost(const std::string& text, bool* ok) {
  if (ok) *ok = true;
  if (text == "min") return THashCost::kMin;
  if (text == "interactive") return THashCost::kInteractive;
  if (text == "moderate") return THashCost::kModerate;
  if (text == "sensitive") return THashCost::kSensitive;
  if (ok) *ok = false;
  return THashCost::kInteractive;
}

TServerConfig DefaultConfig() {
  TServerConfig c;
  c.parameters = BuildParameters(nullptr, nullptr);
  return c;
}

TServerConfig LoadConfig(const std::filesystem::path& path, std::vector<std::string>* errors) {
  TServerConfig c = DefaultConfig();
  IniFile ini = IniFile::Load(path);
  auto fail = [&](const std::string& what) {
    if (errors) errors->push_back(what);
  };
  auto port = [&](const char* section, std::uint16_t fallback) -> std::uint16_t {
    long long v = ini.GetInt(section, "port", fallback);
    if (v < 0 || v > 65535) {
      fail(std::string("[") + section + "] port out of range");
      return fallback;
    }
    return static_cast<std::uint16_t>(v);
  };
  auto address = [&](const char* section, const char* key, std::string fallback) {
    std::string v = ini.Get(section, key, fallback);
    if (!v.empty() && !IsIPv4(v)) {
      fail(std::string("[") + section + "] " + key + " is not an IPv4 address");
      return fallback;
    }
    return v;
  };

  c.announce = address("server", "announce", c.announce);
  if (c.announce.empty()) c.announce = "127.0.0.1";
  c.max_users = static_cast<std::uint32_t>(
      std::clamp<long long>(ini.GetInt("server", "max_users", c.max_users), 0, kMaxUsersPerNode));
  c.maintenance = ini.GetInt("server", "maintenance", 0) != 0;
  if (auto cost = ini.Find("server", "hash_cost")) {
    bool ok = false;
    c.hash_cost = ParseHashCost(*cost, &ok);
    if (!ok) fail("[server] hash_cost must be min, interactive, moderate or sensitive");
  }
  c.node = ini.Get("server", "node", c.node);

  c.login_port = port("login", c.login_port);
  c.home_port = port("home", c.home_port);
  if (auto overflow = ini.Find("home", "overflow"); overflow && !overflow->empty()) {
    if (!ParseAddress(*overflow, c.home_overflow)) fail("[home] overflow must be address:port");
  }
  c.lobby = {address("lobby", "address", ""), port("lobby", c.lobby.port)};
  c.update = {address("update", "address", ""), port("update", c.update.port)};
  c.room = {address("room", "address", ""), port("room", c.room.port)};
  c.data = {address("data", "address", ""), port("data", c.data.port)};
  auto bounded = [&](const char* section, const char* key, long long fallback, long long low,
                     long long high) {
    long long v = ini.GetInt(section, key, fallback);
    if (v < low || v > high) {
      fail(std::string("[") + section + "] " + key + " must be " + std::to_string(low) + ".." +
           std::to_string(high));
      return fallback;
    }
    return v;
  };
  c.node_lease_seconds = bounded("room", "lease", c.node_lease_seconds, 2, 3600);
  c.kick_minutes = bounded("room", "kick_minutes", c.kick_minutes, 0, 1440);
  c.rooms_per_user = static_cast<std::uint32_t>(bounded("lobby", "rooms_per_user", c.rooms_per_user, 1, 50));

  c.latest_version = static_cast<std::int32_t>(ini.GetInt("version", "latest", c.latest_version));
  long long mode = ini.GetInt("version", "mode", c.update_mode);
  if (mode < 0 || mode > 3)
    fail("[version] mode must be 0..3");
  else
    c.update_mode = static_cast<std::uint8_t>(mode);

  c.demo_payments = ini.GetInt("web", "demo_payments", 0) != 0;
  auto limit = [&](const char* key, int fallback) {
    long long v = ini.GetInt("limits", key, fallback);
    if (v < 0 || v > 1000000) {
      fail(std::string("[limits] ") + key + " must be 0..1000000");
      return fallback;
    }
    return static_cast<int>(v);
  };
  c.sign_in_burst = limit("sign_in_burst", c.sign_in_burst);
  c.sign_in_per_second = limit("sign_in_per_second", c.sign_in_per_second);
  c.parameters = BuildParameters(&ini, &c.parameters_given);
  return c;
}

}  // namespace kiv::server
