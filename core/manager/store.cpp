// The store object, the installations file and the repository settings.
// Settings live in settings.cpp, profiles, notes and pins in profiles.cpp.
#include "core/manager/store.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "core/detect/detect.hpp"
#include "core/paths.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::manager {
namespace fs = std::filesystem;

using util::json::RecordReader;

namespace {

constexpr std::string_view kInstallsFile = "installs.json";
constexpr std::string_view kReposFile = "repos.json";

// One entry of "installs", decoded where it lies: copying the list's JSON
// value first would recurse once per nesting level of a damaged file.
struct StoredInstall {
  Install value;
  static JResult<StoredInstall> from_json(const Json& v) {
    auto install = install_from_json(v);
    if (!install) return std::unexpected(std::move(install.error()));
    return StoredInstall{std::move(*install)};
  }
};

// JSON text is UTF-8, while a Linux path may hold any bytes except zero. Such a path is refused
// here instead of being altered on its way into the file.
Result<std::string> path_json_text(const fs::path& p) {
  if (!util::utf8::is_valid(p.native())) return std::unexpected(Error::other("path contains invalid UTF-8 characters"));
  return p.native();
}

}  // namespace

// ---- records ---------------------------------------------------------------

JResult<Install> install_from_json(const Json& v) {
  // The fields are assigned without a check after each; the verdict comes from finish, so a return
  // that bypassed it would lose the reader's errors.
  RecordReader r(v);
  Install out;
  out.id = r.required<std::string>("id");
  out.label = r.required<std::string>("label");
  out.kind = r.required<model::InstallKind>("kind");
  out.platform = r.required<model::Platform>("platform");
  if (auto dir = r.optional<std::string>("program_dir")) out.program_dir = fs::path(*dir);
  out.resource_dir = r.required<std::string>("resource_dir");
  return r.finish(std::move(out));
}

Result<Json> install_to_json(const Install& install) {
  Json j = Json::object();
  j["id"] = install.id;
  j["label"] = install.label;
  j["kind"] = util::json::to_json(install.kind);
  j["platform"] = util::json::to_json(install.platform);
  if (install.program_dir) {
    auto text = path_json_text(*install.program_dir);
    if (!text) return std::unexpected(text.error());
    j["program_dir"] = std::move(*text);
  } else {
    // Written as null instead of being left out, so each record has the same six keys.
    j["program_dir"] = nullptr;
  }
  auto resource = path_json_text(install.resource_dir);
  if (!resource) return std::unexpected(resource.error());
  j["resource_dir"] = std::move(*resource);
  return j;
}

JResult<InstallsFile> InstallsFile::from_json(const Json& v) {
  // The file may be a bare array of installs as well as an object. The array has no "detected"
  // key, so out keeps that member's initial value. One bad entry refuses the whole array.
  if (v.is_array()) {
    InstallsFile out;
    for (const Json& item : v) {
      auto install = install_from_json(item);
      if (!install) return std::unexpected(install.error());
      out.installs.push_back(std::move(*install));
    }
    return out;
  }
  RecordReader r(v);
  InstallsFile out;
  out.detected = r.or_default<bool>("detected", false);
  for (auto& item : r.or_default<std::vector<StoredInstall>>("installs", {})) {
    out.installs.push_back(std::move(item.value));
  }
  return r.finish(std::move(out));
}

// Fails as a whole when one path can't be written as text, so a list with an entry silently
// missing is never produced.
Result<Json> to_json(const InstallsFile& file) {
  Json list = Json::array();
  for (const auto& install : file.installs) {
    auto j = install_to_json(install);
    if (!j) return std::unexpected(j.error());
    list.push_back(std::move(*j));
  }
  Json out = Json::object();
  out["detected"] = file.detected;
  out["installs"] = std::move(list);
  return out;
}

// ---- module functions -------------------------------------------------------

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  return store_file::write_atomic(target, bytes);
}

// Resolves links, so two routes to one folder compare equal. A path that can't be resolved, for
// example because it doesn't exist, is used as given instead of failing.
fs::path canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = path;
  return detect::strip_verbatim(resolved);
}

// Equal ids settle it at once. Otherwise both installs need a program folder to be compared: one
// without it never matches by folder, even if the resource folders agree.
bool same_install(const Install& a, const Install& b) {
  if (a.id == b.id) return true;
  if (!a.program_dir || !b.program_dir) return false;
  // The manager:: prefix is needed: with an fs::path argument, a plain call would also find
  // std::filesystem::canonical and be ambiguous.
  return paths::plain_components(manager::canonical(*a.program_dir)) ==
         paths::plain_components(manager::canonical(*b.program_dir));
}

// ---- store ------------------------------------------------------------------

Result<Store> Store::open_default() {
  auto dir = paths::manager_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return Store(std::move(*dir));
}

fs::path Store::installs_path() const { return dir_ / kInstallsFile; }

std::optional<InstallsFile> Store::load_installs_file() const { return load_json<InstallsFile>(kInstallsFile); }

Result<void> Store::save_installs_file(const InstallsFile& file) const { return save_json(kInstallsFile, file); }

std::vector<Install> Store::installs() const {
  // Held until the function returns, so loading, detecting and recording form one step against
  // other holders of this lock.
  auto guard = store_file::lock(installs_path());
  // Without the lock (a folder that cannot be written) the list is still
  // read and detected; its record fails the same way and is reported below.
  if (!guard) std::fprintf(stderr, "lvkw: could not lock the installations: %s\n", guard.error().message().c_str());
  auto loaded = store_file::load<InstallsFile>(installs_path());
  if (!loaded) {
    // Not a first start: the file is there. Leave it alone and say why the
    // list is empty.
    std::fprintf(stderr, "lvkw: could not read the installations: %s\n", loaded.error().message().c_str());
    return {};
  }
  InstallsFile file = std::move(loaded->value).value_or(InstallsFile{});
  // Once the flag is recorded the search is skipped, so an entry taken out by remove_install
  // doesn't come back on the next call.
  if (file.detected) return file.installs;
  for (auto& found : detect::find_installs()) {
    bool listed = false;
    // Compares with the growing list, so a find is checked against earlier finds as well as stored
    // entries; if two finds are the same installation, the first stays.
    for (const auto& have : file.installs) {
      if (same_install(have, found)) {
        listed = true;
        break;
      }
    }
    if (!listed) file.installs.push_back(std::move(found));
  }
  // Set even when the search found nothing, so an empty result is remembered too.
  file.detected = true;
  // The list is good without the record; the detection simply runs again
  // next time. Say why, since nothing else will.
  if (auto r = write_json_locked(installs_path(), file, loaded->unreadable); !r) {
    std::fprintf(stderr, "lvkw: could not record the detected installations: %s\n", r.error().message().c_str());
  }
  return file.installs;
}

Result<Install> Store::add_install(const fs::path& folder, std::optional<std::string> label) const {
  // Stored relative, the folder would move with the working folder.
  std::error_code ec;
  const fs::path where = fs::absolute(folder, ec);
  if (ec) return std::unexpected(Error::io(folder, ec));
  // Runs before the lock is taken, so the lock covers only reading, comparing and writing the
  // list.
  auto found = detect::install_from_dir(where);
  if (!found) {
    return std::unexpected(Error::other(fmt::format("no REAPER installation found in {}", model::path_text(folder))));
  }
  Install install = std::move(*found);
  if (label) {
    const auto trimmed = util::utf8::trim(*label);
    // A label of blanks counts as none and leaves the one from detection in place.
    if (!trimmed.empty()) install.label = std::string(trimmed);
  }
  auto guard = store_file::lock(installs_path());
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto loaded = store_file::load<InstallsFile>(installs_path());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  InstallsFile file = std::move(loaded->value).value_or(InstallsFile{});
  for (const auto& have : file.installs) {
    // An installation already listed is returned as stored and nothing is written, so a label
    // passed for it has no effect.
    if (same_install(have, install)) return have;
  }
  file.installs.push_back(install);
  if (auto r = write_json_locked(installs_path(), file, loaded->unreadable); !r) return std::unexpected(r.error());
  return install;
}

Result<void> Store::add_planned_install(const Install& install) const {
  return done(change_record<InstallsFile>(installs_path(), [&](InstallsFile& file) {
    // Matches by id alone, without the folder comparison of add_install, and replaces the whole
    // entry, label included.
    auto same = std::ranges::find(file.installs, install.id, &Install::id);
    if (same != file.installs.end()) {
      *same = install;
    } else {
      file.installs.push_back(install);
    }
    return Result<void>{};
  }));
}

Result<Install> Store::rename_install(std::string_view id, std::string_view label) const {
  Install renamed;
  auto r = change_record<InstallsFile>(installs_path(), [&](InstallsFile& file) -> Result<void> {
    auto have = std::ranges::find(file.installs, id, &Install::id);
    if (have == file.installs.end()) return std::unexpected(Error::not_found(fmt::format("install {}", id)));
    have->label = std::string(label);
    // Copied out inside the callback, because the loaded list is only lent to it for the change.
    renamed = *have;
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return renamed;
}

Result<void> Store::remove_install(std::string_view id) const {
  return done(change_record<InstallsFile>(installs_path(), [&](InstallsFile& file) -> Result<void> {
    // Takes out each entry with this id; zero removals means the id was unknown and becomes an
    // error. Only the list changes, the installation's folders are not touched.
    if (std::erase_if(file.installs, [&](const Install& i) { return i.id == id; }) == 0) {
      return std::unexpected(Error::not_found(fmt::format("install {}", id)));
    }
    return {};
  }));
}

repos::RepoSettings Store::repo_settings() const {
  return load_json<repos::RepoSettings>(kReposFile).value_or(repos::RepoSettings{});
}

Result<void> Store::set_repo_settings(const repos::RepoSettings& settings) const {
  return save_json(kReposFile, settings);
}

Result<repos::RepoSettings> Store::update_repo_settings(
    const std::function<Result<void>(repos::RepoSettings&)>& change) const {
  const fs::path file = dir_ / kReposFile;
  // Taken before loading and held past the write, so change works on the settings just read and a
  // second update under the lock can't overwrite this one with older data.
  auto guard = store_file::lock(file);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto loaded = store_file::load<repos::RepoSettings>(file);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Starting from the empty value would drop the user's repositories,
  // overrides and approved hosts.
  if (loaded->refused) return std::unexpected(Error::parse("repos.json", *loaded->refused));
  repos::RepoSettings settings = std::move(loaded->value).value_or(repos::RepoSettings{});
  // An error from change returns before the write, so the stored file keeps its content even if
  // settings was already partly altered.
  if (auto r = change(settings); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write_json_locked(file, settings, false); !r) return std::unexpected(std::move(r.error()));
  return settings;
}

}  // namespace lvkw_core::manager
