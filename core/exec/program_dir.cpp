#include "core/exec/program_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "core/exec/targets.hpp"
#include "core/paths.hpp"
#include "core/util/hash.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using util::json::Json;

namespace {

// Whether `path` is `base` or lies below it, by whole components.
bool at_or_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing "/"
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) { return at_or_below(a, b) && at_or_below(b, a); }

bool is_unsigned(const Json& v) { return v.is_number_unsigned(); }

// Puts the snapshot copy `from` back at `to`, with the copy's bits. Only a
// failure to create the folder or to write is an error; an unreadable copy
// is `false`.
Result<bool> put_back(const fs::path& from, const fs::path& to) {
  if (auto made = mkdirs(to.parent_path()); !made) return std::unexpected(std::move(made.error()));
  auto copy = read_with_mode(from);
  if (!copy) return false;
  if (auto written = write_atomic(to, copy->bytes, {.mode = copy->mode & 07777}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace

bool ProgramSkip::operator()(const fs::path& path) const {
  if (at_or_below(path, snapshot) || at_or_below(path, app_dir)) return true;
  return std::any_of(shared.begin(), shared.end(), [&](const fs::path& s) { return same_components(path, s); });
}

ProgramSkip program_skip(const fs::path& dir, const fs::path& snapshot) {
  return ProgramSkip{
      .app_dir = dir / kAppDirName,
      .shared = {dir / "reaper.ini", dir / "reaper-kb.ini", dir / "reaper-menu.ini", dir / "reapack.ini",
                 dir / "ReaPack" / "registry.db"},
      .snapshot = snapshot,
  };
}

Result<void> link_dir(const fs::path& src, const fs::path& dst, const SkipFn& skip) {
  if (auto made = mkdirs(dst); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) return std::unexpected(Error::io(src, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (skip(p)) continue;
    std::error_code lec;
    if (it->is_symlink(lec) && !lec) continue;
    const fs::file_status st = it->symlink_status(lec);
    if (lec) return std::unexpected(Error::io(p, lec));
    const fs::path target = dst / p.filename();
    if (fs::is_regular_file(st)) {
      std::error_code cec;
      fs::copy_file(p, target, fs::copy_options::overwrite_existing, cec);
      if (cec) return std::unexpected(Error::io(target, cec));
    } else if (fs::is_directory(st)) {
      if (auto sub = link_dir(p, target, skip); !sub) return sub;
    }
  }
  if (ec) return std::unexpected(Error::io(src, ec));
  return {};
}

Result<void> mirror_links(const fs::path& src, const fs::path& dst, const SkipFn& skip) {
  std::error_code ec;
  fs::recursive_directory_iterator it(src, ec);  // links to folders are not entered
  if (ec) return std::unexpected(Error::io(src, ec));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (skip(p)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code lec;
    if (!it->is_symlink(lec) || lec) continue;
    const fs::path to = fs::read_symlink(p, lec);
    if (lec) return std::unexpected(Error::io(p, lec));
    const fs::path copy = dst / p.lexically_relative(src);
    if (auto made = mkdirs(copy.parent_path()); !made) return made;
    fs::remove(copy, lec);
    fs::create_symlink(to, copy, lec);
    if (lec) return std::unexpected(Error::io(copy, lec));
  }
  if (ec) return std::unexpected(Error::io(src, ec));
  return {};
}

Result<void> collect_files(const fs::path& root, const fs::path& dir, std::vector<std::string>& out,
                           std::vector<std::string>* folders) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(Error::io(dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code lec;
    const fs::file_status st = it->symlink_status(lec);
    if (lec) return std::unexpected(Error::io(p, lec));
    if (fs::is_regular_file(st)) {
      if (at_or_below(p, root) && !same_components(p, root)) out.push_back(rel_str(p.lexically_relative(root)));
    } else if (fs::is_directory(st)) {
      if (folders && at_or_below(p, root) && !same_components(p, root)) {
        folders->push_back(rel_str(p.lexically_relative(root)));
      }
      if (auto sub = collect_files(root, p, out, folders); !sub) return sub;
    }
  }
  if (ec) return std::unexpected(Error::io(dir, ec));
  return {};
}

std::optional<std::string> file_sha(const fs::path& path) {
  auto sha = util::hash::sha256_file(path);
  if (!sha) return std::nullopt;
  return std::move(*sha);
}

std::uint64_t mtime_ns(const struct stat& metadata) {
  if (metadata.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(metadata.st_mtim.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(metadata.st_mtim.tv_nsec);
}

bool backup_intact(const fs::path& snapshot, const std::string& rel, const Json& entry) {
  const fs::path copy = snapshot / rel;
  if (entry.is_array() && entry.size() >= 3 && entry[2].is_string()) {
    const auto sha = file_sha(copy);
    return sha && *sha == entry[2].get_ref<const std::string&>();
  }
  struct stat st {};
  if (::stat(copy.c_str(), &st) != 0) return false;
  if (!entry.is_array() || entry.size() < 2 || !is_unsigned(entry[0]) || !is_unsigned(entry[1])) return false;
  return entry[0].get<std::uint64_t>() == static_cast<std::uint64_t>(st.st_size) &&
         entry[1].get<std::uint64_t>() == mtime_ns(st);
}

Result<void> take_snapshot(const fs::path& dir, const fs::path& snapshot) {
  const ProgramSkip skip = program_skip(dir, snapshot);
  if (auto linked = link_dir(dir, snapshot, skip); !linked) return linked;
  if (auto links = mirror_links(dir, snapshot, skip); !links) return links;
  // The copies reach the disk before the manifest that vouches for them.
  if (util::UniqueFd fd(::open(snapshot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) ::syncfs(fd.get());

  std::vector<std::string> files;
  std::vector<std::string> folders;
  if (auto collected = collect_files(dir, dir, files, &folders); !collected) return collected;
  std::map<std::string, Json> index;
  for (const std::string& rel : files) {
    const fs::path p = dir / rel;
    if (skip(p)) continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    const auto sha = file_sha(snapshot / rel);
    index.insert_or_assign(rel, Json::array({static_cast<std::uint64_t>(st.st_size), mtime_ns(st),
                                             sha ? Json(*sha) : Json(nullptr)}));
  }
  // Folders are listed so that undo can bring back empty ones; a folder with
  // no subfolders writes the manifest as before. The value is no array, so
  // readers that know only file entries pass over it.
  std::erase_if(folders, [&](const std::string& rel) { return skip(dir / rel); });
  if (!folders.empty()) {
    std::sort(folders.begin(), folders.end());
    index.insert_or_assign(std::string(kManifestFoldersKey), Json{{"paths", folders}});
  }
  Json manifest = Json::object();
  for (auto& [rel, entry] : index) manifest[rel] = std::move(entry);
  std::string bytes;
  try {
    bytes = util::json::compact(manifest);
  } catch (const std::exception& e) {
    return std::unexpected(Error::other(fmt::format("manifest: {}", e.what())));
  }
  return write_atomic(snapshot / "manifest.json", bytes);
}

Result<ProgramDiff> program_dir_diff(const fs::path& dir, const fs::path& snapshot, const SkipFn& skip) {
  // Of a key written twice the later value counts; keys in byte order.
  std::map<std::string, Json> index;
  if (auto text = read(snapshot / "manifest.json")) {
    if (auto parsed = util::json::parse(*text); parsed && parsed->is_object()) {
      for (auto& [key, value] : parsed->items()) index.insert_or_assign(key, value);
    }
  }
  std::vector<std::string> files;
  if (auto collected = collect_files(dir, dir, files); !collected) return std::unexpected(std::move(collected.error()));

  ProgramDiff diff;
  std::vector<std::string> seen;
  for (const std::string& rel : files) {
    const fs::path p = dir / rel;
    if (skip(p)) continue;
    seen.push_back(rel);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(Error::io_errno(p, errno));
    const auto found = index.find(rel);
    if (found == index.end() || !found->second.is_array()) {
      diff.created.emplace_back(rel, file_sha(p).value_or(""));
      continue;
    }
    const Json& entry = found->second;
    const bool unchanged = !entry.empty() && is_unsigned(entry[0]) &&
                           entry[0].get<std::uint64_t>() == static_cast<std::uint64_t>(st.st_size) &&
                           entry.size() > 1 && is_unsigned(entry[1]) && entry[1].get<std::uint64_t>() == mtime_ns(st);
    if (unchanged) continue;
    if (backup_intact(snapshot, rel, entry)) {
      diff.restored.emplace_back(rel, file_sha(p).value_or(""));
    } else {
      diff.polluted.push_back(rel);
    }
  }
  std::sort(seen.begin(), seen.end());
  for (const auto& [key, entry] : index) {
    if (!entry.is_array() || std::binary_search(seen.begin(), seen.end(), key) || skip(dir / key)) continue;
    (backup_intact(snapshot, key, entry) ? diff.removed : diff.polluted).push_back(key);
  }
  return diff;
}

Result<std::vector<std::string>> restore_program_diff(const fs::path& dir, const fs::path& snapshot,
                                                      const plan::TextPairs& restored, const plan::TextPairs& created,
                                                      const std::vector<std::string>& removed,
                                                      const std::vector<std::string>& polluted) {
  std::vector<std::string> left = polluted;
  // Both places of `rel`, or none when the text leaves either folder or
  // passes through a link there.
  const auto places = [&](const std::string& rel) -> std::optional<std::pair<fs::path, fs::path>> {
    auto p = paths::safe_join(dir, rel);
    auto s = paths::safe_join(snapshot, rel);
    if (!p || !s || paths::has_link_component(dir, *p) || paths::has_link_component(snapshot, *s)) {
      return std::nullopt;
    }
    return std::pair{std::move(*p), std::move(*s)};
  };
  // A file an earlier, interrupted undo already put back counts as done.
  const auto already_back = [](const std::pair<fs::path, fs::path>& at) {
    const auto now = file_sha(at.first);
    const auto copy = file_sha(at.second);
    return now && copy && *now == *copy;
  };

  for (const auto& [rel, hash] : restored) {
    const auto at = places(rel);
    if (!at) {
      left.push_back(rel);
      continue;
    }
    const auto now = file_sha(at->first);
    if (now && *now != hash) {
      if (!already_back(*at)) left.push_back(rel);
      continue;
    }
    auto back = put_back(at->second, at->first);
    if (!back) return std::unexpected(std::move(back.error()));
    if (!*back) left.push_back(rel);
  }
  std::vector<std::string> pruned;
  for (const auto& [rel, hash] : created) {
    const auto at = places(rel);
    if (!at) {
      left.push_back(rel);
      continue;
    }
    pruned.push_back(rel);
    const auto now = file_sha(at->first);
    if (!now) continue;
    if (*now != hash) {
      left.push_back(rel);
    } else if (::unlink(at->first.c_str()) != 0 && errno != ENOENT) {
      left.push_back(rel);
    }
  }
  for (const std::string& rel : removed) {
    const auto at = places(rel);
    struct stat st {};
    if (!at || ::lstat(at->first.c_str(), &st) == 0) {
      if (!at || !already_back(*at)) left.push_back(rel);
      continue;
    }
    auto back = put_back(at->second, at->first);
    if (!back) return std::unexpected(std::move(back.error()));
    if (!*back) left.push_back(rel);
  }
  // The snapshot's links that are gone from the folder: a swap replaces the
  // whole folder, and the lists above name regular files only.
  std::error_code ec;
  fs::recursive_directory_iterator it(snapshot, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code lec;
    if (!it->is_symlink(lec) || lec) continue;
    const auto at = paths::safe_join(dir, rel_str(it->path().lexically_relative(snapshot)));
    struct stat st {};
    if (!at || paths::has_link_component(dir, at->parent_path()) || ::lstat(at->c_str(), &st) == 0 || errno != ENOENT) {
      continue;
    }
    const fs::path to = fs::read_symlink(it->path(), lec);
    if (lec) continue;
    if (auto made = mkdirs(at->parent_path()); !made) return std::unexpected(std::move(made.error()));
    fs::create_symlink(to, *at, lec);
    if (lec) return std::unexpected(Error::io(*at, lec));
  }
  prune_empty_parents(dir, pruned);
  // The snapshot's folders that are gone, empty ones included: the file
  // lists above bring back only folders that hold a file.
  for (const std::string& rel : manifest_folders(snapshot)) {
    const auto at = paths::safe_join(dir, rel);
    struct stat st {};
    if (!at || paths::has_link_component(dir, at->parent_path()) || ::lstat(at->c_str(), &st) == 0 || errno != ENOENT) {
      continue;
    }
    if (auto made = mkdirs(*at); !made) return std::unexpected(std::move(made.error()));
  }
  return left;
}

std::vector<std::string> manifest_folders(const fs::path& snapshot) {
  std::vector<std::string> out;
  const auto text = read(snapshot / "manifest.json");
  if (!text) return out;
  auto parsed = util::json::parse(*text);
  if (!parsed || !parsed->is_object()) return out;
  const auto found = parsed->find(kManifestFoldersKey);
  if (found == parsed->end() || !found->is_object()) return out;
  const auto paths = found->find("paths");
  if (paths == found->end() || !paths->is_array()) return out;
  for (const Json& p : *paths) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

void prune_empty_parents(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<fs::path> folders;
  for (const std::string& rel : paths) {
    auto joined = paths::safe_join(root, rel);
    if (!joined || !joined->has_parent_path()) continue;
    folders.push_back(joined->parent_path());
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(folders.begin(), folders.end(),
                   [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (fs::path folder : folders) {
    while (at_or_below(folder, root) && !same_components(folder, root)) {
      const fs::path below = folder.lexically_relative(root);
      if (below.empty() || *below.begin() == kAppDirName) break;
      if (::rmdir(folder.c_str()) != 0) break;
      folder = folder.parent_path();
    }
  }
}

}  // namespace lvkw_core::exec
