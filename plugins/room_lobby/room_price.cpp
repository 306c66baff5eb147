#include "room_price.h"

#include "declare/declare.h"

namespace kiv::room_lobby {

std::uint64_t RoomPricePerDay(std::uint32_t price, std::uint32_t abate_percent, bool may_abate) {
  if (!may_abate) return price;
  return static_cast<std::uint64_t>(price / 100) * abate_percent;
}

std::uint64_t RoomRequestCost(const TRoomRequestFields& fields) {
  const std::int64_t days = fields.modify ? fields.days - fields.current_days : fields.days;
  return days > 0 ? fields.price_per_day * static_cast<std::uint64_t>(days) : 0;
}

std::optional<TRoomRefusal> CheckRoomRequest(const TRoomRequestFields& fields) {
  if (fields.name.empty()) return TRoomRefusal{"聊天室房间名称不能为空。"};
  if (fields.days <= 0) return TRoomRefusal{"请设置聊天室开放天数。"};
  if (fields.modify && fields.days < fields.current_days) return TRoomRefusal{"无法减少聊天室开放天数。"};
  if (fields.days < fields.minimum_days)
    return TRoomRefusal{"聊天室建立最少天数为" + std::to_string(fields.minimum_days) + "天。"};
  if (RoomRequestCost(fields) > fields.money) return TRoomRefusal{"你持有的" + MONEYNAME + "不足。"};
  if (!fields.modify && fields.category != kCreateCategory)
    return TRoomRefusal{"聊天室无法创建在此类别下。", true};
  return std::nullopt;
}

}  // namespace kiv::room_lobby
