// ChatRoomI_Notice: a line the room shows in one of its two panes: plain text parts, bold parts and
// member links. A link names a member by code; its caption is the member's title, nickname and code
// as the member link of the chat panes shows it. The parts keep text from outside apart from the
// room's own words, so every pane renders it safely (the plain panes as text).
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::room {

class TMember;

enum class TPane : std::uint8_t { kPublic, kPrivate };

// Colours (Windows colour values) of the room's notices and of the room server's messages.
inline constexpr std::int32_t kNoticeColour = 21503;
inline constexpr std::int32_t kServerColour = 255;

struct TNoticePart {
  std::string text;
  std::uint32_t member = 0;  // a member link (its caption in `text`); 0 for plain text
  bool bold = false;
};

struct TNotice {
  TPane pane = TPane::kPublic;
  std::int32_t colour = kNoticeColour;
  std::vector<TNoticePart> parts;

  TNotice& Text(std::string_view text);
  TNotice& Bold(std::string_view text);
  // A link to the member; for a code that is no member (null), the code alone.
  TNotice& Link(const TMember* member, std::uint32_t code);
  TNotice& Link(const TMember& member);
  // Every part's text in order.
  std::string PlainText() const;
};

// The caption of a member link: " 大亨 " (user type 7), " 富豪 " (8) or " 贵宾 " (6), then nickname +
// "[" + code + "]".
std::string MemberLinkText(const TMember& member);

// The entrance notice of a member: its link, then "正在此房间中娱乐" for a member found present, or the
// member's entrance phrase of EenterArr with the link in the place of "%d" (a phrase index the table
// does not hold takes the first phrase).
TNotice EntranceNotice(const TMember& member, bool already_present);

}  // namespace kiv::room
