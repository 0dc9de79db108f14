#include "tests/support/disk_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "core/exec/exec.hpp"
#include "core/exec/registry_steps.hpp"
#include "core/registry/registry.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_walk.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;

namespace {

bool is_temporary(const std::string& name) {
  return name.find(".lvkw-tmp") != std::string::npos || name.find(".lvkw-old") != std::string::npos ||
         name.find(".lvkw-restore") != std::string::npos;
}

void walk(const fs::path& root, const std::string& prefix, DiskPicture& out) {
  walk_tree(root, [&](const WalkedEntry& w) {
    const std::string key = prefix + w.rel;
    if (is_temporary(w.path.filename().string())) {
      out.temporaries.push_back(key);
      return;
    }
    const bool in_app =
        w.rel == lvkw_core::exec::kAppDirName || w.rel.starts_with(std::string(lvkw_core::exec::kAppDirName) + "/");
    // The registry's files are compared through its entries.
    if (in_app || w.rel.starts_with("ReaPack/registry.db") || w.stat_failed) return;
    DiskEntry e{.type = w.type == 'f' || w.type == 'd' || w.type == 'l' ? w.type : 'o', .mode = w.mode, .data = ""};
    if (w.type == 'f') {
      e.data = read_file(w.path);
      if (w.rel == "reapack.ini") e.data = reapack_ini_as_read(e.data);
    } else if (w.type == 'l') {
      e.mode = 0;
      e.data = w.link;
    }
    out.entries[key] = std::move(e);
  });
}

}  // namespace

std::string reapack_ini_as_read(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string section;
  std::string others;
  std::map<long, std::string> remotes;
  long size = 0;
  while (std::getline(lines, line)) {
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    if (bare.starts_with("[")) section = bare;
    if (section == "[remotes]" && bare.starts_with("size=")) {
      size = std::atol(bare.c_str() + 5);
      continue;
    }
    if (section == "[remotes]" && bare.starts_with("remote")) {
      const auto eq = bare.find('=');
      const std::string digits = bare.substr(6, eq == std::string::npos ? 0 : eq - 6);
      if (eq != std::string::npos && !digits.empty() &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        remotes[std::atol(digits.c_str())] = bare.substr(eq + 1);
        continue;
      }
    }
    others += line + "\n";
  }
  std::string out = others + "-- remotes as read:\n";
  for (const auto& [n, row] : remotes) {
    if (n < size && !row.empty()) out += row + "\n";
  }
  return out;
}

DiskPicture disk_picture(const fs::path& res, const fs::path& prog) {
  DiskPicture out;
  walk(res, "res/", out);
  walk(prog, "prog/", out);
  DiskEntry reg{.type = 'r', .mode = 0, .data = ""};
  auto opened = lvkw_core::registry::Registry::open(res, false);
  if (!opened) {
    reg.data = "unreadable: " + opened.error().message();
  } else if (*opened) {
    std::vector<plan::RegSpec> specs;
    if (auto all = (*opened)->entries()) {
      for (const auto& e : *all) specs.push_back(lvkw_core::exec::to_spec(e));
    } else {
      reg.data = "unreadable entries";
    }
    std::sort(specs.begin(), specs.end(), [](const plan::RegSpec& a, const plan::RegSpec& b) {
      return std::tie(a.remote, a.category, a.package) < std::tie(b.remote, b.category, b.package);
    });
    for (const auto& s : specs) reg.data += plan::to_pretty(s) + "\n";
  }
  out.entries["registry"] = reg;
  DiskEntry state{.type = 's', .mode = 0, .data = ""};
  // Held by name: a range over value() of a temporary would outlive it.
  const auto recorded = lvkw_core::exec::load_state(install_at(res)).value();
  for (const auto& [id, record] : recorded) {
    state.data += id + " " + record.dump() + "\n";
  }
  out.entries["state"] = state;
  return out;
}

void take_new_empty_folders(DiskPicture& after, const DiskPicture& start) {
  std::vector<std::string> keys;
  for (const auto& [key, e] : after.entries) {
    if (e.type == 'd' && !start.entries.contains(key)) keys.push_back(key);
  }
  // A folder's contents sort after it: from the end, children go before parents.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    const auto next = after.entries.upper_bound(*key);
    if (next != after.entries.end() && next->first.starts_with(*key + "/")) continue;
    after.entries.erase(*key);
  }
}

std::set<std::string> differing_keys(const DiskPicture& a, const DiskPicture& b) {
  std::set<std::string> out;
  for (const auto& [key, e] : a.entries) {
    const auto other = b.entries.find(key);
    if (other == b.entries.end() || !(other->second == e)) out.insert(key);
  }
  for (const auto& [key, e] : b.entries) {
    if (!a.entries.contains(key)) out.insert(key);
  }
  return out;
}

void PrintTo(const DiskPicture& picture, std::ostream* out) {
  for (const auto& [key, e] : picture.entries) {
    *out << "\n  " << key << " " << e.type << " " << std::oct << e.mode << std::dec << " "
         << testing::PrintToString(e.data);
  }
  for (const auto& t : picture.temporaries) *out << "\n  temporary " << t;
}

}  // namespace lvkw_test
