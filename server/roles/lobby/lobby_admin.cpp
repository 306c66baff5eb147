// The lobby's admin commands (`kivora-server admin category …`, `admin room …`) and the demo lobby
// of --seed-demo.
#include <charconv>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "lobby_role.h"
#include "lobby_rules.h"
#include "lobby_text.h"

namespace kiv::server {

namespace {

constexpr std::size_t kCategoryNameBytes = 20;
constexpr std::size_t kCategoryParameterBytes = 100;
constexpr std::size_t kNoticeBytes = 255;

bool Number(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

const char* CategoryChangeText(TCategoryChange change) {
  switch (change) {
    case TCategoryChange::kDone:
      return nullptr;
    case TCategoryChange::kMissing:
      return "error: no such category\n";
    case TCategoryChange::kExists:
      return "error: a category with that id exists\n";
    case TCategoryChange::kBadParent:
      return "error: the parent must be 0 or a top-level category, and a category with children stays at the "
             "top\n";
    case TCategoryChange::kNotEmpty:
      return "error: the category still has subcategories or rooms\n";
  }
  return "error: unknown\n";
}

// The date a day-count date falls on, "YYYY-MM-DD".
std::string DateText(double day_count) {
  // A day-count date holds local time: read as UTC, the seconds give the local calendar date.
  const auto seconds = static_cast<std::time_t>((day_count - 25569.0) * 86400.0);
  std::tm day{};
  gmtime_r(&seconds, &day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  return text;
}

}  // namespace

const char* TLobbyRole::AdminUsage() {
  return "  category list\n"
         "  category add ID PARENT KIND NAME [PARAMETER]   (KIND 0 rooms, 1 hot, 2 game, 3 web page;\n"
         "                                                  PARENT 0 for the top; rooms are made in the\n"
         "                                                  subcategories of top-level category 4)\n"
         "  category rename ID NAME\n"
         "  category move ID PARENT\n"
         "  category remove ID                             (only one without subcategories and rooms)\n"
         "  room list\n"
         "  room freeze ID [1|0]                           (0 thaws it)\n"
         "  room warn ID LEVEL                             (0, 1 or 2)\n"
         "  room close ID | room open ID\n"
         "  room message ID TEXT                           (kept for the room server to deliver)\n";
}

std::string TLobbyRole::Admin(const std::vector<std::string>& args) {
  try {
    if (!args.empty() && args[0] == "category") return AdminCategory(args);
    if (!args.empty() && args[0] == "room") return AdminRoom(args);
  } catch (const std::exception& e) {
    return std::string("error: the store failed: ") + e.what() + "\n";
  }
  return "error: unknown command or bad arguments\n";
}

std::string TLobbyRole::AdminCategory(const std::vector<std::string>& args) {
  const std::string usage = "error: unknown command or bad arguments\n";
  if (args.size() < 2) return usage;
  const std::string& what = args[1];
  std::int64_t id = 0, parent = 0, kind = 0;
  auto name_ok = [](const std::string& name) {
    return !lobby_text::Trimmed(name).empty() && lobby_text::IsLine(name) &&
           lobby_text::GbkLength(name) <= kCategoryNameBytes;
  };
  if (what == "list" && args.size() == 2) {
    std::ostringstream out;
    const std::vector<TLobbyCategory> all = store_.Categories();
    for (const TLobbyCategory& c : all)
      out << c.id << " parent " << c.parent << " kind " << int(c.kind) << ' ' << c.name
          << (c.parameter.empty() ? "" : " " + c.parameter) << '\n';
    out << all.size() << " categories\n";
    return out.str();
  }
  if (args.size() < 3 || !Number(args[2], 1, 0xFFFF, id)) return usage;
  const auto category = static_cast<std::uint16_t>(id);
  const char* refused = nullptr;
  if (what == "add" && (args.size() == 6 || args.size() == 7) && Number(args[3], 0, 0xFFFF, parent) &&
      Number(args[4], 0, 3, kind)) {
    const std::string parameter = args.size() == 7 ? args[6] : std::string();
    if (!name_ok(args[5])) return "error: NAME is 1 to 20 GBK bytes of one line\n";
    if (!lobby_text::IsLine(parameter) || lobby_text::GbkLength(parameter) > kCategoryParameterBytes)
      return "error: PARAMETER is at most 100 GBK bytes of one line\n";
    refused = CategoryChangeText(
        store_.AddCategory({category, static_cast<std::uint16_t>(parent), lobby_text::Trimmed(args[5]),
                            static_cast<std::uint8_t>(kind), parameter}));
  } else if (what == "rename" && args.size() == 4) {
    if (!name_ok(args[3])) return "error: NAME is 1 to 20 GBK bytes of one line\n";
    refused = CategoryChangeText(store_.RenameCategory(category, lobby_text::Trimmed(args[3])));
  } else if (what == "move" && args.size() == 4 && Number(args[3], 0, 0xFFFF, parent)) {
    refused = CategoryChangeText(store_.MoveCategory(category, static_cast<std::uint16_t>(parent)));
  } else if (what == "remove" && args.size() == 3) {
    refused = CategoryChangeText(store_.RemoveCategory(category));
  } else {
    return usage;
  }
  if (refused) return refused;
  ctx_.log.Line("admin category " + what + " " + std::to_string(category));
  return "category " + std::to_string(category) + " " +
         (what == "add"      ? "added"
          : what == "remove" ? "removed"
          : what == "move"   ? "moved"
                             : "renamed") +
         "\n";
}

std::string TLobbyRole::AdminRoom(const std::vector<std::string>& args) {
  const std::string usage = "error: unknown command or bad arguments\n";
  if (args.size() < 2) return usage;
  const std::string& what = args[1];
  if (what == "list" && args.size() == 2) {
    std::ostringstream out;
    const double now = Now();
    const std::vector<TLobbyRoom> all = store_.AllRooms();
    for (const TLobbyRoom& room : all) {
      out << room.id << " owner " << room.owner << " kind " << int(room.kind) << " category " << room.category
          << '/' << room.subcategory << " people " << room.people << '/' << room.max_members << ' '
          << (room.open_flag == lobby_wire::kRoomOpen ? "open" : "closed") << (room.frozen ? " frozen" : "")
          << " warning " << int(room.warning) << (room.Expired(now) ? " expired " : " until ")
          << DateText(room.rent_start + room.open_days) << (room.password_hash.empty() ? "" : " password")
          << ' ' << room.name << '\n';
    }
    out << all.size() << " rooms\n";
    return out.str();
  }
  std::int64_t id = 0, value = 0;
  if (args.size() < 3 || !Number(args[2], 1, 0xFFFFFFFF, id)) return usage;
  const auto room = static_cast<std::uint32_t>(id);
  const std::string number = std::to_string(room);
  auto done = [&](bool found, const std::string& said) {
    if (!found) return std::string("error: no such room\n");
    Tell(room, TRoomNews::kChanged);
    ctx_.log.Line("admin room " + number + " " + said);
    return "room " + number + " " + said + "\n";
  };
  if (what == "freeze" && (args.size() == 3 || (args.size() == 4 && Number(args[3], 0, 1, value)))) {
    const bool frozen = args.size() == 3 || value == 1;
    return done(store_.SetFrozen(room, frozen), frozen ? "frozen" : "thawed");
  }
  if (what == "warn" && args.size() == 4 && Number(args[3], 0, 2, value))
    return done(store_.SetWarning(room, static_cast<std::uint8_t>(value)),
                "warning " + std::to_string(value));
  if (what == "close" && args.size() == 3)
    return done(store_.SetOpenFlag(room, lobby_wire::kRoomClosed), "closed");
  if (what == "open" && args.size() == 3)
    return done(store_.SetOpenFlag(room, lobby_wire::kRoomOpen), "opened");
  if (what == "message" && args.size() == 4) {
    const std::string& text = args[3];
    if (lobby_text::Trimmed(text).empty() || !lobby_text::IsLines(text) ||
        lobby_text::GbkLength(text) > kNoticeBytes)
      return "error: TEXT is 1 to 255 GBK bytes\n";
    std::optional<std::int64_t> notice = store_.AddNotice(room, text, std::time(nullptr));
    if (!notice) return "error: no such room\n";
    ctx_.log.Line("admin room " + number + " message " + std::to_string(*notice));
    Tell(room, TRoomNews::kNotice);
    return "message " + std::to_string(*notice) + " kept for room " + number +
           "; the room server delivers it to the members once it hosts the room\n";
  }
  return usage;
}

}  // namespace kiv::server
