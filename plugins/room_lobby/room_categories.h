// The room categories as the lobby server sent them: one flat list in arrival order (a category
// names its parent; 0 is the top level), updated in place by id when the list is asked for again.
// Plain data, no I/O, no Qt.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/lobby.h"

namespace kiv::room_lobby {

// Category kinds.
inline constexpr std::uint8_t kCategoryRooms = 0, kCategoryHot = 1, kCategoryGame = 2, kCategoryWeb = 3;

using TRoomCategory = lobby_wire::TCategory;

class TRoomCategories {
 public:
  // Takes a category reply: a category of a known id is updated (name, people, parameter, kind and
  // the kept field), a new one appended.
  void Apply(const lobby_wire::TCategories& reply);

  const std::vector<TRoomCategory>& All() const { return list_; }
  // Null when no category has that id.
  const TRoomCategory* Find(std::uint32_t id) const;
  // The categories whose parent is `parent`, in list order.
  std::vector<const TRoomCategory*> Children(std::uint32_t parent) const;

 private:
  std::vector<TRoomCategory> list_;
};

// The caption of a category's button: name + "(" + people + ")" for room categories, the bare name
// for game and web-page categories.
std::string CategoryCaption(const TRoomCategory& category);

}  // namespace kiv::room_lobby
