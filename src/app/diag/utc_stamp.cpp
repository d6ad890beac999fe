#include "app/diag/utc_stamp.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zorvane::telemetry_log {

std::string utc_stamp(runtime::WallTime time) {
  using namespace std::chrono;
  auto since = duration_cast<seconds>(time.time_since_epoch()).count();
  if (since < 0) since = 0;
  std::int64_t days = since / 86400;
  std::int64_t secs = since % 86400;
  // Days to civil date (H. Hinnant's algorithm).
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
}

std::uint64_t unix_millis(runtime::WallTime time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zorvane::telemetry_log
