// The record store: the application's own records as JSON files in one
// folder ("installs.json", "settings.json", "profiles.json", "notes.json",
// "pins.json", "repos.json").
//
// A Store holds its folder and nothing else; every call reads its file
// again and every change writes the whole file again (two-space JSON, no
// final newline, keys in record order, maps in byte order). A missing file,
// or one whose content the reader refuses, reads as its empty or default
// value; such a refused file is moved aside by the next write of it, never
// silently replaced. A file that is there but cannot be read (no descriptor
// left, an I/O error) reads as empty too, but every change of it fails with
// Io and writes nothing.
//
// Thread safety: any number of stores over the same folder may be used from
// any threads and processes; each read-modify-write of one file holds that
// file's lock (store_file::lock), so a change that succeeded is on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/manager/profiles.hpp"
#include "core/manager/settings.hpp"
#include "core/manager/store_file.hpp"
#include "core/model.hpp"
#include "core/repos.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::manager {

using model::Install;
using util::json::JResult;
using util::json::Json;

// The content of "installs.json".
struct InstallsFile {
  bool detected = false;  // the one-time detection has run for this folder
  std::vector<Install> installs;

  // The object form, else a bare list of installations (detected false).
  static JResult<InstallsFile> from_json(const Json& v);
};

// The stored form of one installation. Writing fails with `Other` "path
// contains invalid UTF-8 characters" for such a path.
JResult<Install> install_from_json(const Json& v);
Result<Json> install_to_json(const Install& install);
Result<Json> to_json(const InstallsFile& file);

// Writers of the store's generic records (load_json / save_json).
inline Json to_json(const std::string& text) { return Json(text); }
template <class T>
Json to_json(const std::vector<T>& list) {
  return util::json::json_array(list);
}
template <class T>
Json to_json(const std::map<std::string, T>& map) {
  Json out = Json::object();
  // Appends directly: std::map already gives byte order and unique keys, and
  // a keyed insert would search the object each time.
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, to_json(value));
  return out;
}

class Store {
 public:
  explicit Store(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The store over the per-user data folder. The folder need not exist.
  // Fails only when paths::manager_data_dir does.
  static Result<Store> open_default();

  const std::filesystem::path& dir() const { return dir_; }

  // ---- installations ----
  // The listed installations; the first call for a folder merges in the
  // installation found at a standard place and records that it ran. Never
  // fails: a failed write is reported on standard error, and a file that
  // cannot be read gives an empty list (reported too) and writes nothing.
  std::vector<Install> installs() const;
  // Adds the installation in `folder` (a relative one is made absolute
  // against the working folder, links left as they are); an already listed
  // one is returned as stored. The label is trimmed; blank keeps the
  // detected one.
  Result<Install> add_install(const std::filesystem::path& folder, std::optional<std::string> label) const;
  // Replaces the entry with the same id, or appends.
  Result<void> add_planned_install(const Install& install) const;
  // Stores the label exactly as given.
  Result<Install> rename_install(std::string_view id, std::string_view label) const;
  // Forgets every entry with the id; touches none of its files.
  Result<void> remove_install(std::string_view id) const;
  std::optional<InstallsFile> load_installs_file() const;
  Result<void> save_installs_file(const InstallsFile& file) const;

  // ---- generic records ----
  template <util::json::Decodable T>
  std::optional<T> load_json(std::string_view name) const {
    auto loaded = store_file::load<T>(dir_ / name);
    if (!loaded) return std::nullopt;
    return std::move(loaded->value);
  }
  template <util::json::Decodable T>
  Result<void> save_json(std::string_view name, const T& record) const {
    return done(change_record<T>(dir_ / name, [&](T& stored) {
      stored = record;
      return Result<void>{};
    }));
  }

  // ---- repository settings ----
  repos::RepoSettings repo_settings() const;
  // Replaces the record whole. Changes go through update_repo_settings.
  Result<void> set_repo_settings(const repos::RepoSettings& settings) const;
  // Changes the repository settings in one step under the file's lock: reads
  // them strictly (a file that cannot be read or whose content is refused
  // fails with that error), applies `change` (its error refuses the change)
  // and writes the result, which it returns. Nothing is written on failure.
  Result<repos::RepoSettings> update_repo_settings(
      const std::function<Result<void>(repos::RepoSettings&)>& change) const;

  // ---- settings ----
  Settings settings() const;
  Result<void> set_settings(const Settings& settings) const;

  // ---- profiles, notes, pins ----
  // The two built-ins, then the user's profiles. Never fails.
  std::vector<Profile> profiles() const;
  // A profile with an empty id gets a fresh id "user-" + 12 hex digits.
  Result<void> save_profile(Profile profile) const;
  Result<void> delete_profile(std::string_view id) const;
  std::map<std::string, Note> notes() const;
  // Returns the whole map as written.
  Result<std::map<std::string, Note>> set_note(std::string_view key, std::string_view note, std::uint8_t rating) const;
  std::vector<std::string> pins(std::string_view install_id) const;
  Result<void> set_pinned(std::string_view install_id, std::string_view component_id, bool pinned) const;

 private:
  // Read-change-write of one record file under its lock. A file that cannot
  // be read fails the call; a missing one, or one whose content is refused,
  // starts from T{} (the refused file is set aside by the write). An error
  // from `change` refuses the change. Nothing is written on failure; the
  // record as written is returned.
  template <util::json::Decodable T, class Change>
  static Result<T> change_record(const std::filesystem::path& file, Change&& change) {
    auto guard = store_file::lock(file);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto loaded = store_file::load<T>(file);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    T value = std::move(loaded->value).value_or(T{});
    if (Result<void> r = change(value); !r) return std::unexpected(std::move(r.error()));
    if (auto r = write_json_locked(file, value, loaded->unreadable); !r) return std::unexpected(std::move(r.error()));
    return value;
  }
  // REQUIRES: the file's lock is held. `set_aside` as in write_record.
  template <class T>
  static Result<void> write_json_locked(const std::filesystem::path& file, const T& record, bool set_aside) {
    Result<Json> json = to_json(record);  // some records can fail to encode
    if (!json) return std::unexpected(std::move(json.error()));
    auto bytes = store_file::encode(*json);
    if (!bytes) return std::unexpected(bytes.error());
    return store_file::write_record(file, *bytes, set_aside);
  }
  template <class T>
  static Result<void> done(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
  }
  std::filesystem::path installs_path() const;

  std::filesystem::path dir_;
};

// Writes a file of the store whole: the parent folder is created (0700) when
// missing, the bytes go to the target with its extension replaced by
// "lvkw-tmp" (0600), which is then renamed over the target.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The path with every link resolved (unchanged when that fails), without a
// Windows verbatim prefix.
std::filesystem::path canonical(const std::filesystem::path& path);

// Equal ids, or program folders that resolve to the same components.
bool same_install(const Install& a, const Install& b);

}  // namespace lvkw_core::manager
