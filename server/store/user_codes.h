// The columns of a store that hold a user code, and what deleting the account does to each. Every
// store declares its own beside its interface; schema.h joins them into kUserCodeColumns, which
// the account deletion walks and a test checks against the schema of both databases, so a new
// table cannot be forgotten.
#pragma once

#include <array>
#include <cstddef>
#include <algorithm>
#include <cstdint>

namespace kiv::server {

enum class TOnDelete : std::uint8_t {
  kDelete,
  kKeep,  // deliberately kept; the reason is beside the entry
};
struct TUserCodeColumn {
  const char* table;
  const char* column;
  TOnDelete on_delete;
};

// The declarations of several stores one after the other.
template <std::size_t... N>
constexpr auto JoinUserCodeColumns(const std::array<TUserCodeColumn, N>&... parts) {
  std::array<TUserCodeColumn, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
}

}  // namespace kiv::server
