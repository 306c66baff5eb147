#include "lobby_text.h"

#include "base/gbk.h"

namespace kiv::server::lobby_text {

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

bool IsLine(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool IsLines(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) return false;
  return true;
}

bool IsPictureAddress(std::string_view text) {
  if (text.empty()) return true;
  if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`')
      return false;
  return true;
}

std::size_t GbkLength(std::string_view utf8) { return Utf8ToGbk(utf8).size(); }

}  // namespace kiv::server::lobby_text
