// Migrations of one part of the schema: the tables a role keeps for itself. The common history
// (schema.h) is one ordered list; each role that keeps tables of its own registers its list under its
// own part name with its host (TRoleHost::Migrations), and the store records one version per part in
// part_versions. Step N (1-based) brings the part from version N-1 to N; a released step is never
// edited, only followed by a new one.
//
// A part declares its tables beside its steps (TSchemaPart): every column that holds a user code,
// with what deleting an account does to it, and the tables that hold none. The account deletion
// walks the declared columns of every part the server migrated, as it walks the common ones.
#pragma once

#include <span>
#include <string>

#include "user_codes.h"

namespace kiv::server {

struct TMigration {
  const char* sql;                 // valid in both stores, unless `postgres` is given
  const char* postgres = nullptr;  // PostgreSQL's text where it differs from SQLite's
};

// The steps of a part and the declaration of its tables.
struct TSchemaPart {
  std::span<const TMigration> steps;
  // Deleted in this order, before the common columns (the account itself last).
  std::span<const TUserCodeColumn> user_codes = {};
  std::span<const char* const> tables_without_user_codes = {};
};

// A part name is a short word of lower-case letters, digits and '-' ("lobby", "room-media").
inline constexpr std::size_t kMaxPartName = 32;
inline bool ValidPartName(const std::string& part) {
  if (part.empty() || part.size() > kMaxPartName) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace kiv::server
