#include "core/catalog/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/catalog/catalog.hpp"
#include "core/detect/detect.hpp"
#include "core/paths.hpp"
#include "core/repos.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/url.hpp"

namespace lvkw_core::catalog {
namespace fs = std::filesystem;
using util::json::Json;

namespace {

// The newest stable release, else the newest of all (pre-releases only then).
const Release* install_side_release(const std::vector<Release>& releases) {
  const Release* best = nullptr;
  for (const Release& r : releases) {
    if (r.pre) continue;
    if (!best || r.version >= best->version) best = &r;  // >=: the later of equal versions wins
  }
  if (best) return best;
  for (const Release& r : releases) {
    if (!best || r.version >= best->version) best = &r;
  }
  return best;
}

// The member `key` of a JSON object; of a key written twice the later one,
// as the run state's own reader keeps it.
const Json* member(const Json& object, std::string_view key) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) found = &it.value();
  }
  return found;
}

// The run state's entry of a component: installed when its "version" is a
// non-empty text; its files are the first elements of the "files" pairs.
std::optional<std::pair<std::string, std::vector<std::string>>> recorded(const exec::RunState& state,
                                                                         const std::string& id) {
  const auto it = state.find(id);
  if (it == state.end() || !it->second.is_object()) return std::nullopt;
  const Json* version = member(it->second, "version");
  if (!version || !version->is_string() || version->get_ref<const std::string&>().empty()) return std::nullopt;
  std::vector<std::string> files;
  const Json* list = member(it->second, "files");
  if (list && list->is_array()) {
    for (const Json& item : *list) {
      if (item.is_array() && !item.empty() && item.front().is_string()) {
        files.push_back(item.front().get<std::string>());
      }
    }
  }
  return std::pair(version->get<std::string>(), std::move(files));
}

std::string_view source_index_name(const Component& component) {
  const auto* index = std::get_if<model::ReapackIndex>(&component.source);
  return index ? std::string_view(index->name) : std::string_view();
}

bool key_matches(const std::optional<RegKeyView>& key, std::string_view id, const RegEntry& entry) {
  if (!key) return false;
  if (entry.remote != key->remote || entry.package != key->package) return false;
  // ReaPack files itself under whatever category its installer chose.
  return id == "ext:reapack" || entry.category == key->category;
}

// canonical_url of the two built-in index addresses, worked out once.
const std::array<std::string, 2>& builtin_canonical() {
  static const std::array<std::string, 2> forms{repos::canonical_url(repos::kBuiltinRepos[0].url),
                                                repos::canonical_url(repos::kBuiltinRepos[1].url)};
  return forms;
}

// The entry that owns a registered path. Read from the loaded entries when
// there are any (the same rows the database would give); asked of the
// database only when none could be read.
std::optional<RegEntry> owner_of(InstallCtx& ctx, const std::string& path) {
  if (ctx.entries().empty()) {
    auto owner = ctx.registry->owner_of(path);
    if (!owner || !*owner) return std::nullopt;
    return std::move(**owner);
  }
  const RegEntry* owner = ctx.read->owner_of(path);
  if (!owner) return std::nullopt;
  return *owner;
}

// The first entry that is the component's own (entry_matches).
const RegEntry* own_entry(const InstallCtx& ctx, const std::optional<RegKeyView>& key, std::string_view id) {
  if (!key || !ctx.read) return nullptr;
  // ReaPack files itself under whatever category its installer chose.
  if (id == "ext:reapack") return ctx.read->find_any_category(key->remote, key->package);
  return ctx.read->find(*key);
}

// files_missing, through the context's open resource folder when it has one.
bool files_missing_ctx(const InstallCtx& ctx, const fs::path& folder, const std::vector<std::string>& files) {
  if (!ctx.resource_fd) return files_missing(folder, files);
  return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
    return !file.empty() && !paths::exists_under(ctx.resource_fd.get(), file);
  });
}

util::UniqueFd open_folder(const fs::path& folder) {
  return util::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

RegistryRead::RegistryRead(std::vector<RegEntry> read) : entries(std::move(read)) {
  keys_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RegEntry& e = entries[i];
    const auto [it, fresh] = keys_.try_emplace(RegKeyView{e.remote, e.category, e.package}, Span{i, i});
    if (!fresh) it->second.last = i;
    for (const auto& f : e.files) owners_.emplace(f.path, i);
  }
}

// The package alone: it mostly tells keys apart (the remote is mostly the
// same for all), and the map compares whole keys anyway.
std::size_t RegistryRead::KeyHash::operator()(const RegKeyView& key) const noexcept {
  return std::hash<std::string_view>()(key.package);
}

const RegEntry* RegistryRead::find(const RegKeyView& key, bool last) const {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return nullptr;
  return &entries[last ? it->second.last : it->second.first];
}

const RegEntry* RegistryRead::find_any_category(std::string_view remote, std::string_view package) const {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const RegEntry& e) { return e.remote == remote && e.package == package; });
  return it == entries.end() ? nullptr : &*it;
}

const RegEntry* RegistryRead::owner_of(std::string_view path) const {
  const auto it = owners_.find(path);
  return it == owners_.end() ? nullptr : &entries[it->second];
}

const std::vector<RegEntry>& InstallCtx::entries() const {
  static const std::vector<RegEntry> none;
  return read ? read->entries : none;
}

namespace {

// Rows never fail, so a run state that cannot be read shows as nothing
// recorded; the line on standard error says it is a read failure, not an
// empty record.
exec::RunState state_or_empty(const Install& install) {
  auto state = exec::load_state(install);
  if (state) return std::move(*state);
  fmt::print(stderr, "lvkw: the run state of {} could not be read: {}\n", install.resource_dir.string(),
             state.error().message());
  return {};
}

}  // namespace

InstallCtx InstallCtx::load(const Install& install) {
  InstallCtx ctx;
  auto opened = registry::Registry::open(install.resource_dir, /*create=*/false);
  if (opened && *opened) {
    ctx.registry = std::move(**opened);
    auto entries = ctx.registry->entries();
    if (entries) ctx.read = std::make_shared<const RegistryRead>(std::move(*entries));
  }
  ctx.state = state_or_empty(install);
  ctx.resource_fd = open_folder(install.resource_dir);
  return ctx;
}

namespace {

// Appends the status of `path` (or "-" when there is none) to `out`; false
// when there is none.
bool add_status(std::string& out, const std::string& path, bool& regular) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    out += "-;";
    return false;
  }
  regular = S_ISREG(st.st_mode);
  out += fmt::format("{}:{}:{}:{}:{}.{}:{}.{};", st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return true;
}

// Appends the first `size` bytes of the regular file at `path`; false when
// they cannot be read (a shorter file gives what it has).
bool add_head(std::string& out, const std::string& path, std::size_t size) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  std::string head(size, '\0');
  const ssize_t n = ::pread(fd.get(), head.data(), size, 0);
  if (n < 0) return false;
  head.resize(static_cast<std::size_t>(n));
  out += head;
  out += ';';
  return true;
}

}  // namespace

std::optional<std::string> registry_identity(const fs::path& resource_dir) {
  const std::string db = registry::Registry::db_path(resource_dir).native();
  std::string id;
  bool regular = false;
  if (!add_status(id, db, regular) || !regular || !add_head(id, db, 100)) return std::nullopt;
  const std::string wal = db + "-wal";
  if (add_status(id, wal, regular) && (!regular || !add_head(id, wal, 32))) return std::nullopt;
  std::string journal;
  if (add_status(journal, db + "-journal", regular)) return std::nullopt;
  return id;
}

InstallCtx InstallCtx::load(const Install& install, RegistryCache& cache) {
  // The identity is taken before the read: a change made during the read
  // then makes the next call read again.
  const auto before = registry_identity(install.resource_dir);
  if (before) {
    std::lock_guard lock(cache.mutex);
    const auto it = cache.by_folder.find(install.resource_dir);
    if (it != cache.by_folder.end() && it->second.identity == *before) {
      InstallCtx ctx;
      ctx.read = it->second.read;
      ctx.state = state_or_empty(install);
      ctx.resource_fd = open_folder(install.resource_dir);
      return ctx;
    }
  }
  InstallCtx ctx = load(install);
  // Only entries read whole are kept; without any, owner lookups need the
  // open registry, which the kept form does not have.
  if (before && !ctx.entries().empty()) {
    std::lock_guard lock(cache.mutex);
    cache.by_folder[install.resource_dir] = RegistryCache::Read{*before, ctx.read};
  }
  return ctx;
}

std::vector<std::string> expected_files(const std::vector<Release>& releases, const std::vector<std::string>& files) {
  std::vector<std::string> out = files;
  const Release* release = install_side_release(releases);
  if (!release) return out;
  for (const auto& artifact : release->artifacts) {
    if (artifact.target.empty()) continue;
    if (std::find(out.begin(), out.end(), artifact.target) == out.end()) out.push_back(artifact.target);
  }
  return out;
}

bool files_missing(const fs::path& folder, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    if (file.empty()) continue;
    const auto path = paths::safe_join(folder, file);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) return true;
  }
  return false;
}

std::map<RegKey, std::string> registry_versions(const Install& install) {
  std::map<RegKey, std::string> out;
  auto opened = registry::Registry::open(install.resource_dir, /*create=*/false);
  if (!opened || !*opened) return out;
  auto entries = (*opened)->entries();
  if (!entries) return out;
  return registry_versions(*entries);
}

std::map<RegKey, std::string> registry_versions(const std::vector<RegEntry>& entries) {
  std::map<RegKey, std::string> out;
  for (const auto& e : entries) out.insert_or_assign(RegKey{e.remote, e.category, e.package}, e.version);
  return out;
}

ComponentRow make_row(const std::vector<ProductGroup>& groups, const Component& component,
                      const std::optional<InstalledInfo>& installed, const std::optional<std::string>& owner,
                      bool missing_files, bool pinned, bool allow_pre) {
  using model::Status;
  const Release* online = component.latest(allow_pre);

  Status status;
  if (owner) {
    status = Status::Foreign;
  } else if (!installed) {
    status = online ? Status::NotInstalled : Status::Unsupported;
  } else if (installed->version && online) {
    const auto order = *installed->version <=> online->version;
    status = order < 0 ? Status::UpdateAvailable : order > 0 ? Status::NewerThanOnline : Status::UpToDate;
  } else {
    status = Status::Unknown;
  }

  ComponentRow row;
  row.id = component.id;
  row.name = component.name;
  row.kind = component.kind;
  row.category = component.category;
  row.description = component.description;
  row.homepage = component.homepage;
  for (const auto& g : groups) {
    if (std::find(g.members.begin(), g.members.end(), component.id) != g.members.end()) {
      row.group = g.id;
      row.group_title = g.title;
      break;
    }
  }
  if (installed) row.installed = installed->version ? installed->version->raw : std::string("?");
  row.status = status;
  row.pinned = pinned;
  row.essential = component.essential;
  row.lumivester = component.lumivester;
  row.owner = owner;
  if (online) {
    row.online = online->version.raw;
    row.changelog = online->changelog;
    row.time = online->time;
    // REAPER's artifacts are its installers, not files in the resource folder.
    if (component.id != "reaper") {
      for (const auto& a : online->artifacts) row.targets.push_back(a.target);
    }
    if (!online->artifacts.empty()) {
      auto url = util::url::parse(online->artifacts.front().url);
      if (url && url->host && !url->host->text.empty()) row.source_host = url->host->text;
    }
  }
  row.requires_ = component.requires_;
  row.missing_files = missing_files;
  row.third_party = is_third_party(component);
  return row;
}

InstalledState installed_info_ctx(const Catalog& catalog, const Install& install, const Component& component,
                                  InstallCtx& ctx) {
  const fs::path& resource = install.resource_dir;

  // 1. REAPER: its own detection is the only witness.
  if (component.id == "reaper") {
    if (!install.program_dir) return {};
    auto detected = detect::reaper_version(*install.program_dir, install.platform);
    if (!detected) return {};
    return {InstalledInfo{component.id, {}, std::move(detected->second), std::move(detected->first)}, std::nullopt,
            false};
  }

  // 2. ReaPack's registry: the first (lowest id) entry that is this package.
  const auto key = registry_key_view(catalog, component);
  if (const RegEntry* entry = own_entry(ctx, key, component.id)) {
    std::vector<std::string> files;
    files.reserve(entry->files.size());
    for (const auto& f : entry->files) files.push_back(f.path);
    const bool missing = files_missing_ctx(ctx, resource, expected_files(component.releases, files));
    return {InstalledInfo{component.id, std::move(files), std::string(kSourceRegistry),
                          version::Version::parse(entry->version)},
            std::nullopt, missing};
  }

  // 3. What a plan recorded when it installed the component.
  if (auto rec = recorded(ctx.state, component.id)) {
    auto& [version_text, files] = *rec;
    const bool missing = files_missing_ctx(ctx, resource, expected_files(component.releases, files));
    return {InstalledInfo{component.id, std::move(files), std::string(kSourceJournal),
                          version::Version::parse(version_text)},
            std::nullopt, missing};
  }

  // 4. The files themselves.
  const Release* release = install_side_release(component.releases);
  if (!release) return {};
  std::vector<std::string> targets;
  for (const auto& a : release->artifacts) {
    if (!a.target.empty()) targets.push_back(a.target);
  }
  if (targets.empty()) return {};
  std::vector<std::string> existing = ctx.resource_fd ? detect::existing_targets_under(ctx.resource_fd.get(), targets)
                                                      : detect::existing_targets(resource, targets);
  if (existing.empty()) return {};

  // Owners are looked up in the entries read (kept ones too) or, when the
  // registry gave none, in the open registry.
  if (ctx.registry || !ctx.entries().empty()) {
    for (const auto& path : existing) {
      const auto owner = owner_of(ctx, path);
      if (!owner || key_matches(key, component.id, *owner)) continue;
      std::string owner_text = owner->remote + " / " + owner->package;
      return {InstalledInfo{component.id, std::move(existing), std::string(kSourceFile), std::nullopt},
              std::move(owner_text), false};
    }
  }

  auto version = ctx.resource_fd ? detect::header_version_under(ctx.resource_fd.get(), existing)
                                 : detect::header_version(resource, existing);
  std::string source(version ? kSourceFileHeader : kSourceFile);
  return {InstalledInfo{component.id, std::move(existing), std::move(source), std::move(version)}, std::nullopt,
          false};
}

std::optional<RegKeyView> registry_key_view(const Catalog& catalog, const Component& component) {
  const std::string_view id = component.id;
  if (id == "ext:reapack") return RegKeyView{"ReaPack", "", "ReaPack.ext"};
  if (id.size() < 4) return std::nullopt;
  const bool from_index = std::holds_alternative<model::ReapackIndex>(component.source);
  const std::string_view category = component.category ? std::string_view(*component.category) : std::string_view();
  if (id.starts_with("ext:")) {
    const std::string_view remote = from_index ? source_index_name(component) : repos::kReaTeamExtensionsName;
    return RegKeyView{remote, category, id.substr(4)};
  }
  if (id.starts_with("pkg:")) {
    const std::string_view remote = from_index ? source_index_name(component) : std::string_view(catalog.lumivester_remote);
    const auto slash = id.rfind('/');
    return RegKeyView{remote, category, slash == std::string_view::npos ? id : id.substr(slash + 1)};
  }
  return std::nullopt;
}

std::optional<RegKey> registry_key(const Catalog& catalog, const Component& component) {
  const auto key = registry_key_view(catalog, component);
  if (!key) return std::nullopt;
  return RegKey{std::string(key->remote), std::string(key->category), std::string(key->package)};
}

bool entry_matches(const Catalog& catalog, const Component& component, const RegEntry& entry) {
  return key_matches(registry_key_view(catalog, component), component.id, entry);
}

bool is_third_party(const Component& component) {
  const auto* index = std::get_if<model::ReapackIndex>(&component.source);
  if (!index) return false;
  const std::string canonical = repos::canonical_url(index->url);
  const auto& builtins = builtin_canonical();
  return std::find(builtins.begin(), builtins.end(), canonical) == builtins.end();
}

ComponentRow placeholder_row(const Catalog& catalog, const Component& component, bool allow_pre) {
  return make_row(catalog.groups, component, std::nullopt, std::nullopt, false, false, allow_pre);
}

}  // namespace lvkw_core::catalog
