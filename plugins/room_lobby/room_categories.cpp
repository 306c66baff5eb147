#include "room_categories.h"

#include <algorithm>
#include <string>

namespace kiv::room_lobby {

void TRoomCategories::Apply(const lobby_wire::TCategories& reply) {
  for (const TRoomCategory& c : reply.categories) {
    auto known =
        std::find_if(list_.begin(), list_.end(), [&](const TRoomCategory& k) { return k.id == c.id; });
    if (known == list_.end()) {
      list_.push_back(c);
      continue;
    }
    known->name = c.name;
    known->people = c.people;
    known->parameter = c.parameter;
    known->kind = c.kind;
    known->kept = c.kept;
  }
}

const TRoomCategory* TRoomCategories::Find(std::uint32_t id) const {
  auto it = std::find_if(list_.begin(), list_.end(), [id](const TRoomCategory& c) { return c.id == id; });
  return it == list_.end() ? nullptr : &*it;
}

std::vector<const TRoomCategory*> TRoomCategories::Children(std::uint32_t parent) const {
  std::vector<const TRoomCategory*> children;
  for (const TRoomCategory& c : list_)
    if (c.parent == parent) children.push_back(&c);
  return children;
}

std::string CategoryCaption(const TRoomCategory& category) {
  if (category.kind == kCategoryGame || category.kind == kCategoryWeb) return category.name;
  return category.name + "(" + std::to_string(category.people) + ")";
}

}  // namespace kiv::room_lobby
