#include "room_notice.h"

#include "declare/declare.h"
#include "room_member.h"

namespace kiv::room {

TNotice& TNotice::Text(std::string_view text) {
  parts.push_back({std::string(text), 0, false});
  return *this;
}

TNotice& TNotice::Bold(std::string_view text) {
  parts.push_back({std::string(text), 0, true});
  return *this;
}

TNotice& TNotice::Link(const TMember* member, std::uint32_t code) {
  if (member) return Link(*member);
  parts.push_back({"[" + std::to_string(code) + "]", code, false});
  return *this;
}

TNotice& TNotice::Link(const TMember& member) {
  parts.push_back({MemberLinkText(member), member.UserCode(), false});
  return *this;
}

std::string TNotice::PlainText() const {
  std::string text;
  for (const TNoticePart& part : parts) text += part.text;
  return text;
}

std::string MemberLinkText(const TMember& member) {
  std::string_view title;
  if (member.user_type == 7) title = " 大亨 ";
  if (member.user_type == 8) title = " 富豪 ";
  if (member.user_type == 6) title = " 贵宾 ";
  return std::string(title) + member.nickname.str() + "[" + std::to_string(member.UserCode()) + "]";
}

TNotice EntranceNotice(const TMember& member, bool already_present) {
  TNotice notice;
  if (already_present) {
    notice.Link(member).Text("正在此房间中娱乐");
    return notice;
  }
  const std::string_view phrase = EenterArr[member.phrase < EenterArr.size() ? member.phrase : 0];
  const std::size_t name = phrase.find("%d");
  if (name == std::string_view::npos) {
    notice.Link(member).Text(phrase);
    return notice;
  }
  if (name > 0) notice.Text(phrase.substr(0, name));
  notice.Link(member);
  if (name + 2 < phrase.size()) notice.Text(phrase.substr(name + 2));
  return notice;
}

}  // namespace kiv::room
