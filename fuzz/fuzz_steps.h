// How the server and client fuzz targets read an input and keep their world between inputs.
//
// An input is a run of steps. A step is a head, then a body: the head is a selector byte, in
// indexed heads an index byte, and the body's length (u16, as LoadU16 reads it); the body is that
// many bytes, fewer when the input ends first. What the selector and the index choose is each
// target's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/wire.h"

namespace kiv::fuzz {

struct TFuzzStep {
  std::uint8_t selector = 0;
  std::uint8_t index = 0;  // 0 in plain heads
  const std::uint8_t* body = nullptr;
  std::size_t length = 0;

  // The body behind the user code `code` when `with_code`, else the body alone: most messages open
  // with the sender's code, which a fuzzer would seldom guess.
  std::vector<std::uint8_t> Message(bool with_code, std::uint32_t code) const {
    std::vector<std::uint8_t> message;
    if (with_code) {
      message.resize(4);
      StoreU32(message.data(), code);
    }
    message.insert(message.end(), body, body + length);
    return message;
  }
};

enum class THead : std::size_t { kPlain = 3, kIndexed = 4 };

// Calls `step(const TFuzzStep&)` for each step of the input in order. A `step` that returns bool
// ends the walk by returning false.
template <typename TStep>
void ForEachStep(const std::uint8_t* data, std::size_t size, THead head, TStep&& step) {
  const auto head_size = static_cast<std::size_t>(head);
  std::size_t pos = 0;
  while (pos + head_size <= size) {
    TFuzzStep s;
    s.selector = data[pos];
    if (head == THead::kIndexed) s.index = data[pos + 1];
    s.length = std::min<std::size_t>(LoadU16(data + pos + head_size - 2), size - pos - head_size);
    s.body = data + pos + head_size;
    pos += head_size + s.length;
    if constexpr (std::is_same_v<std::invoke_result_t<TStep&, const TFuzzStep&>, bool>) {
      if (!step(s)) return;
    } else {
      step(s);
    }
  }
}

// One world for many inputs, since building one is costly (a schema, hashes); built again every
// `every` inputs, so that what the inputs add to it stays bounded, and whenever `stale`.
template <typename TWorld>
class TRenewedWorld {
 public:
  explicit TRenewedWorld(int every) : every_(every) {}

  template <typename... TArgs>
  TWorld& Get(bool stale, TArgs&&... args) {
    renewed_ = !world_ || stale || ++inputs_ % every_ == 0;
    if (renewed_) {
      world_.reset();
      world_ = std::make_unique<TWorld>(std::forward<TArgs>(args)...);
    }
    return *world_;
  }
  // The world of the last Get (null before the first), and whether that Get built it.
  TWorld* Current() { return world_.get(); }
  bool Renewed() const { return renewed_; }

 private:
  const int every_;
  int inputs_ = 0;
  bool renewed_ = false;
  std::unique_ptr<TWorld> world_;
};

}  // namespace kiv::fuzz
