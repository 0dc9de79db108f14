/*
 * Turns a folder tree into a map from relative path to entry and compares two such maps. walk_tree
 * feeds a visitor that copies the fields and hashes regular files. tree_changes finds removed and
 * changed paths in a pass over the old map and added ones in a pass over the new. Both passes drop
 * the allowed paths, and a final sort merges their results.
 */
#include "tests/support/tree_snapshot.hpp"

#include <algorithm>

#include "core/util/hash.hpp"
#include "tests/support/tree_walk.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;

namespace {

// Whether `rel` is `prefix` or lies below it, component by component.
bool within(const std::string& rel, const std::string& prefix) {
  // The '/' check keeps siblings out: for prefix "res/a", "res/a/x" is within but "res/ab" is not.
  return rel == prefix || (rel.size() > prefix.size() && rel.starts_with(prefix) && rel[prefix.size()] == '/');
}

}  // namespace

void PrintTo(const TreeEntry& e, std::ostream* out) {
  *out << e.type << ' ' << std::oct << e.mode << std::dec;
  if (e.type == 'f') *out << ' ' << e.size << ' ' << e.sha256;
  if (e.type == 'l') *out << " -> " << e.link;
}

TreeSnapshot tree_snapshot(const fs::path& root) {
  TreeSnapshot out;
  walk_tree(root, [&](const WalkedEntry& w) {
    // The entry is made before the stat check, so a path that could not be examined still counts
    // as present, with type '?'.
    TreeEntry& e = out[w.rel];
    if (w.stat_failed) return;
    e.type = w.type;
    e.mode = w.mode;
    e.link = w.link;
    if (w.type == 'f') {
      e.size = w.size;
      e.sha256 = lvkw_core::util::hash::sha256_file(w.path).value_or("unreadable");
    }
  });
  return out;
}

std::vector<std::string> tree_changes(const TreeSnapshot& before, const TreeSnapshot& after,
                                      const std::vector<std::string>& allowed) {
  const auto is_allowed = [&](const std::string& rel) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return within(rel, a); });
  };
  std::vector<std::string> out;
  for (const auto& [rel, entry] : before) {
    if (is_allowed(rel)) continue;
    const auto it = after.find(rel);
    if (it == after.end()) {
      out.push_back("removed " + rel);
    } else if (it->second != entry) {
      out.push_back("changed " + rel);
    }
  }
  for (const auto& [rel, entry] : after) {
    if (!is_allowed(rel) && !before.contains(rel)) out.push_back("added " + rel);
  }
  // Compares the text after the first space, so the verb does not matter: "removed a" comes before
  // "added b".
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find(' ') + 1) < b.substr(b.find(' ') + 1);
  });
  return out;
}

}  // namespace lvkw_test
