#include "lobby_rules.h"

#include <cstdint>

#include "protocol/home.h"

namespace kiv::server::lobby {

namespace {
// The day-count date of the Unix epoch.
constexpr double kEpochDays = 25569.0;
}  // namespace

double DayCount(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return kEpochDays + static_cast<double>(t + local.tm_gmtoff) / 86400.0;
}

bool Permitted(std::uint8_t user_type, TPermitType permit) {
  static const TPermitArray kTable = DefaultPermitArray();
  return CheckPermitIn(kTable, user_type, permit);
}

std::int64_t RoomPrice(const Bytes& parameters, std::uint8_t user_type, std::int64_t days) {
  const RecordReader p(parameters);
  std::int64_t per_day = p.u32(proto::params::kRoomPrice);
  if (Permitted(user_type, TPermitType::Abate))
    per_day = per_day / 100 * p.u32(proto::params::kRoomAbatePercent);
  // A price past 64 bits (a configuration of absurd prices) is one nobody can pay.
  std::int64_t price = 0;
  if (__builtin_mul_overflow(per_day, days, &price)) return INT64_MAX;
  return price;
}

std::uint32_t MinimumDays(const Bytes& parameters) {
  return RecordReader(parameters).u32(proto::params::kMinimumDays);
}

}  // namespace kiv::server::lobby
