// safe_join on outside text: whatever it accepts lies under the base,
// component by component, and holds no "..", no control character and no
// Windows device name below it.
#include <filesystem>

#include "core/util/safe_path.hpp"
#include "fuzz/check.hpp"
#include "fuzz/under_base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path base = "/home/user/.config/REAPER";
  if (const auto joined = lvkw_core::util::safe_path::safe_join(base, lvkw_fuzz::as_text(data, size))) {
    lvkw_fuzz::check_under(base, *joined);
  }
  return 0;
}
