/*
 * Lists a folder tree by iterating it recursively and handing the visitor a fresh record per
 * entry. Errors land in error codes: one from the iterator ends the walk quietly, one from lstat
 * only marks its entry.
 */
#include "tests/support/tree_walk.hpp"

#include <sys/stat.h>

namespace lvkw_test {

namespace fs = std::filesystem;

namespace {

WalkedEntry entry_at(const fs::path& root, const fs::path& p) {
  WalkedEntry e;
  e.path = p;
  e.rel = p.lexically_relative(root).generic_string();
  struct stat st {};
  // lstat describes a link itself; stat would describe its target and fail on a dangling link.
  if (::lstat(p.c_str(), &st) != 0) {
    e.stat_failed = true;
    return e;
  }
  // Drops the file type bits: 0100644 becomes 0644.
  e.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    e.type = 'f';
    e.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    e.type = 'd';
  } else if (S_ISLNK(st.st_mode)) {
    e.type = 'l';
    std::error_code ec;
    e.link = fs::read_symlink(p, ec).string();
  } else if (S_ISFIFO(st.st_mode)) {
    e.type = 'p';
  }
  return e;
}

}  // namespace

void walk_tree(const fs::path& root, const std::function<void(const WalkedEntry&)>& visit) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    visit(entry_at(root, it->path()));
  }
}

}  // namespace lvkw_test
