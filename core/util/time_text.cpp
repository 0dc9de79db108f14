#include "core/util/time_text.hpp"

#include <fmt/format.h>

namespace lvkw_core::util {
namespace chr = std::chrono;

std::string iso_z(chr::sys_seconds moment) {
  const chr::sys_days day = chr::floor<chr::days>(moment);
  const chr::year_month_day date(day);
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return {};
  const chr::hh_mm_ss time(moment - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

chr::system_clock::time_point system_clock_now() { return chr::system_clock::now(); }

std::string now_text() { return now_text(system_clock_now); }

std::string now_text(const Clock& clock) { return iso_z(chr::floor<chr::seconds>(clock())); }

}  // namespace lvkw_core::util
