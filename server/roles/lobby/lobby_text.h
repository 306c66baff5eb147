// Checks of the text a lobby request carries, shared by the lobby role's handlers and its admin
// commands.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "router.h"

namespace kiv::server::lobby_text {

// The whole message, code included, for the typed readers. The router drops a message shorter than
// its code's layout before a handler runs, so a reader refuses only what is not the handler's.
inline std::span<const std::uint8_t> Message(const TRequest& r) { return r.body.bytes(0, r.body.size()); }

// `text` without spaces, tabs and line breaks at either end.
std::string Trimmed(std::string_view text);
// Text of one line: no control characters at all.
bool IsLine(std::string_view text);
// Text of several lines: no control characters but line breaks and tabs.
bool IsLines(std::string_view text);
// Empty, or an http:// or https:// address of printable characters without spaces, quotes or
// angle brackets (a picture a client downloads).
bool IsPictureAddress(std::string_view text);
// The length of `utf8` in GBK bytes, as a string[N] field holds it.
std::size_t GbkLength(std::string_view utf8);

}  // namespace kiv::server::lobby_text
