// The UTC time text of journals, the run state, backups and the source
// cache: "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace lvkw_core::util {

// "YYYY-MM-DDTHH:MM:SSZ"; "" for a year outside 0 to 9999.
std::string iso_z(std::chrono::sys_seconds moment);

// Where the time is read; tests inject a fixed moment.
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_clock_now();

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ"; "" when it cannot be
// formatted.
std::string now_text();
std::string now_text(const Clock& clock);

}  // namespace lvkw_core::util
