// A ReaPack index as the catalog takes it in: decoded leniently, parsed in
// one pass, then turned into components (as a user index and as the maker's)
// and product groups. The property is time: -timeout catches a slow path.
#include <string>
#include <vector>

#include "core/sources/reapack_index.hpp"
#include "core/util/utf8.hpp"
#include "fuzz/check.hpp"

namespace idx = lvkw_core::sources::reapack_index;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = lvkw_core::util::utf8::lossy(std::string(lvkw_fuzz::as_text(data, size)));
  auto index = idx::parse(std::move(text));
  if (!index) return 0;
  const std::string url = "https://github.com/owner/repo/raw/master/index.xml";
  const std::vector<std::string> essential = {"ext:a", "b"};
  (void)idx::to_components(*index, url, lvkw_core::model::Platform::LinuxX86_64, false, {}, {.index_name = "Fuzz"});
  (void)idx::to_components(*index, url, lvkw_core::model::Platform::Win64, true, essential);
  (void)idx::product_groups(*index);
  return 0;
}
