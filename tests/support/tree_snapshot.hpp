// A picture of a whole folder tree for tests that must prove nothing outside
// a few folders changed: every entry's type, permission bits, size, SHA-256
// (regular files) and link target, links never followed.
//
//   const auto before = lvkw_test::tree_snapshot(tmp.path());
//   ... code under test ...
//   EXPECT_EQ(lvkw_test::tree_changes(before, lvkw_test::tree_snapshot(tmp.path()), {"res/LV-Kestrelwarden"}),
//             std::vector<std::string>{});
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lvkw_test {

struct TreeEntry {
  char type = '?';  // 'f' file, 'd' folder, 'l' link, 'p' pipe, '?' anything else
  unsigned mode = 0;
  std::uint64_t size = 0;  // files only
  std::string sha256;      // files only
  std::string link;        // links only
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// "f 644 12 <sha256>" / "d 755" / "l 777 -> target", for test failures.
void PrintTo(const TreeEntry& entry, std::ostream* out);

// Every entry below `root` by its "/"-joined path relative to `root`.
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot tree_snapshot(const std::filesystem::path& root);

// "added x", "removed x" or "changed x" for each path that differs, in path
// order, leaving out paths equal to or below one of `allowed` (relative
// paths, compared component-wise).
std::vector<std::string> tree_changes(const TreeSnapshot& before, const TreeSnapshot& after,
                                      const std::vector<std::string>& allowed = {});

}  // namespace lvkw_test
