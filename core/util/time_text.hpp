// The UTC time text of journals, the run state, backups and the source
// cache: "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <chrono>
#include <string>

namespace lvkw_core::util {

// "YYYY-MM-DDTHH:MM:SSZ"; "" for a year outside 0 to 9999.
std::string iso_z(std::chrono::sys_seconds moment);

}  // namespace lvkw_core::util
