#include "room_member.h"

#include <algorithm>

namespace kiv::room {

void TMember::ClearState() {
  speaking = video_on = in_queue = false;
  text_banned = audio_banned = video_banned = false;
  text_ignored = audio_ignored = video_ignored = false;
  display = 0;
}

TMember* TMemberList::Find(std::uint32_t code) const {
  const auto it = std::find_if(members_.begin(), members_.end(),
                               [&](const std::unique_ptr<TMember>& m) { return m->UserCode() == code; });
  return it == members_.end() ? nullptr : it->get();
}

TMember* TMemberList::FindByDirect(std::int32_t remote) const {
  if (remote <= 0) return nullptr;
  const auto it = std::find_if(members_.begin(), members_.end(),
                               [&](const std::unique_ptr<TMember>& m) { return m->direct == remote; });
  return it == members_.end() ? nullptr : it->get();
}

TMember* TMemberList::Add(std::unique_ptr<TMember> member) {
  if (!member || members_.size() >= kMaxMembers || Find(member->UserCode())) return nullptr;
  members_.push_back(std::move(member));
  return members_.back().get();
}

std::unique_ptr<TMember> TMemberList::Take(std::uint32_t code) {
  const auto it = std::find_if(members_.begin(), members_.end(),
                               [&](const std::unique_ptr<TMember>& m) { return m->UserCode() == code; });
  if (it == members_.end()) return nullptr;
  std::unique_ptr<TMember> member = std::move(*it);
  members_.erase(it);
  return member;
}

int TMemberList::ManagerCount() const {
  return static_cast<int>(std::count_if(members_.begin(), members_.end(),
                                        [](const std::unique_ptr<TMember>& m) { return m->HasRole(); }));
}

}  // namespace kiv::room
