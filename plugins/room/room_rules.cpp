#include "room_rules.h"

#include "protocol/room.h"
#include "room_member.h"

namespace kiv::room {

namespace {

using room_wire::kRoleDeputy;
using room_wire::kRoleManager;
using room_wire::kRoleOwner;
constexpr std::uint8_t kRoleTemporary = room_wire::kRoleTemporaryManager;

// User types 5 to 8: the service's supervisors and its paying ranks, above a room's own managers.
bool IsServiceRank(std::uint8_t user_type) { return user_type >= 5 && user_type <= 8; }

}  // namespace

bool IsHiddenMember(std::uint8_t user_type, std::uint8_t app_type) {
  return user_type == kInvisibleUserType || (app_type == 1 && user_type == kPatrolUserType);
}

std::string_view RoleText(std::uint8_t role) {
  switch (role) {
    case kRoleManager:
      return "管理员";
    case kRoleOwner:
      return "室主";
    case kRoleDeputy:
      return "副室主";
    case kRoleTemporary:
      return "临时管理员";
    default:
      return {};
  }
}

bool MayActOn(const TMember& me, const TMember& target) {
  if (me.user_type == kPatrolUserType) return true;
  switch (me.role) {
    case kRoleOwner:
      return target.user_type != kPatrolUserType;
    case kRoleDeputy:
      return !IsServiceRank(target.user_type) && target.role != kRoleOwner;
    case kRoleManager:
      return !IsServiceRank(target.user_type) && (target.role == 0 || target.role == kRoleTemporary);
    case kRoleTemporary:
      return !IsServiceRank(target.user_type) && target.role == 0;
    default:
      return false;
  }
}

bool ListedBefore(const TMember& a, const TMember& b) {
  // Each rule, in order, puts first the member it holds for; the first that separates the two decides.
  const auto rules = {
      +[](const TMember& m) { return m.user_type == kPatrolUserType; },
      +[](const TMember& m) { return m.user_type == 8 && m.role == kRoleOwner; },
      +[](const TMember& m) { return m.user_type == 8; },
      +[](const TMember& m) { return m.user_type == 6; },
      +[](const TMember& m) { return m.role == kRoleOwner; },
  };
  for (auto rule : rules) {
    const bool first = rule(a), second = rule(b);
    if (first != second) return first;
  }
  return a.UserCode() < b.UserCode();
}

}  // namespace kiv::room
