// Walks a folder tree for the test pictures of it, links never followed:
// each entry's relative path, type, permission bits, size and link target.
// What to record, skip or compare stays with each picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lvkw_test {

struct WalkedEntry {
  std::filesystem::path path;
  std::string rel;           // "/"-joined, relative to the walked root
  bool stat_failed = false;  // only the name is known; the fields below are empty
  char type = '?';           // 'f' file, 'd' folder, 'l' link, 'p' pipe, '?' anything else
  unsigned mode = 0;         // permission bits
  std::uint64_t size = 0;    // files only
  std::string link;          // links only; empty when unreadable
};

// Calls `visit` for every entry below `root` in directory order; a missing
// or unreadable root visits nothing.
void walk_tree(const std::filesystem::path& root, const std::function<void(const WalkedEntry&)>& visit);

}  // namespace lvkw_test
