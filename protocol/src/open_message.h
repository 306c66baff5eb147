// The first step of every fixed-size reader: a reader over a message that holds at least `size`
// bytes and starts with `code`; nothing otherwise. Private to the protocol library's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/wire.h"

namespace kiv::protocol_detail {

inline std::optional<RecordReader> OpenMessage(std::span<const std::uint8_t> message, std::uint32_t code,
                                               std::size_t size) {
  RecordReader r(message);
  if (!r.has(0, size) || r.u32(0) != code) return std::nullopt;
  return r;
}

}  // namespace kiv::protocol_detail
