#include "core/detect/detect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include <re2/re2.h>

#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::detect {
namespace fs = std::filesystem;
namespace {

constexpr Platform kHost = model::kHostPlatform;

// RE2's \s is ASCII only; versions in headers and plists are delimited by
// Unicode White_Space, spelled out here.
#define LVKW_WS "\\t\\n\\v\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
#define LVKW_S "[" LVKW_WS "]"
#define LVKW_NS "[^" LVKW_WS "]"

constexpr const char* kVersionPattern =
    "(?i)(?:^|[^A-Za-z0-9.])(v?[0-9]+\\.[0-9]+(?:\\.[0-9]+)*"
    "(?:[-+][A-Za-z0-9][A-Za-z0-9.]*|(?:rc|beta|alpha|dev)[0-9][A-Za-z0-9.]*)?)";
constexpr const char* kHeaderVersionPattern =
    "(?m)^" LVKW_S "*(?:--|//|#|;)+" LVKW_S "*@version" LVKW_S "+(" LVKW_NS "+)";
constexpr const char* kPlistShortVersionPattern =
    "<key>" LVKW_S "*CFBundleShortVersionString" LVKW_S "*</key>" LVKW_S "*<string>" LVKW_S
    "*([^<]*?)" LVKW_S "*</string>";

#undef LVKW_NS
#undef LVKW_S
#undef LVKW_WS

// Compiled on first use (thread-safe static initialisation), read-only after.
const RE2& version_re() {
  static const RE2 re(kVersionPattern);
  return re;
}
const RE2& header_version_re() {
  static const RE2 re(kHeaderVersionPattern);
  return re;
}
const RE2& plist_short_version_re() {
  static const RE2 re(kPlistShortVersionPattern);
  return re;
}

// Group 1 of the leftmost match. RE2 reads UTF-8; other bytes are replaced
// first so they cannot break a match.
std::optional<std::string> first_capture(std::string_view text, const RE2& re) {
  const std::string valid = util::utf8::lossy(text);
  std::string cap;
  if (!RE2::PartialMatch(valid, re, &cap)) return std::nullopt;
  return cap;
}

// Files are opened without blocking: a FIFO must not stall a scan.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// Reads an opened regular file (opened with kReadFlags) up to `limit` bytes.
// With whole_lines, a longer file is cut after the last "\n" inside the
// limit so no line is read half. None for anything that is not a regular
// file or cannot be read (a descriptor that did not open included).
std::optional<std::string> read_bounded(const util::UniqueFd& fd, std::size_t limit, bool whole_lines) {
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // One byte past the limit tells whether the file is longer.
  const std::size_t want = whole_lines ? limit + 1 : limit;
  std::string out;
  constexpr std::size_t kChunk = 64 * 1024;
  // The size is a hint only (files may grow, /proc files report 0).
  if (st.st_size > 0) out.reserve(std::min(want, static_cast<std::size_t>(st.st_size) + 1));
  while (out.size() < want) {
    const std::size_t old = out.size();
    const std::size_t n = std::min(kChunk, want - old);
    out.resize(old + n);
    const ssize_t got = ::read(fd.get(), out.data() + old, n);
    if (got < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (whole_lines && out.size() > limit) {
    out.resize(limit);
    const auto nl = out.rfind('\n');
    out.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  return out;
}

std::optional<std::string> read_bounded(const fs::path& p, std::size_t limit, bool whole_lines) {
  return read_bounded(util::UniqueFd(::open(p.c_str(), kReadFlags)), limit, whole_lines);
}

std::optional<std::string> read_utf8_text(const fs::path& p) {
  auto text = read_bounded(p, kWhatsnewLimit, true);
  if (!text || !util::utf8::is_valid(*text)) return std::nullopt;
  return text;
}

fs::path join_components(const std::vector<fs::path>& comps) {
  fs::path out;
  for (const auto& c : comps) out /= c;
  return out;
}

bool named_bundle(const fs::path& dir) {
  const auto name = paths::last_name(dir);
  return name && name->native() == "REAPER.app";
}

// A launcher folder's "reaper" that links to a "reaper" in a real program
// folder: that folder, canonical.
std::optional<fs::path> launcher_target(const fs::path& bin) {
  const fs::path exe = paths::reaper_executable(bin, kHost);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(exe, ec)) || ec) return std::nullopt;
  const fs::path target = fs::canonical(exe, ec);
  if (ec) return std::nullopt;
  const auto name = paths::last_name(target);
  if (!name || name->native() != "reaper") return std::nullopt;
  fs::path folder = target.parent_path();
  if (!paths::program_present(folder, kHost)) return std::nullopt;
  return folder;
}

// The path an installation id is made from. An existing folder: its
// canonical form. A folder that does not exist yet: the canonical form of
// its longest existing leading part followed by the remaining names, so the
// id stays the same once the folder is created. When a ".." follows the
// existing part, or resolving fails: the absolute form without "." and empty
// names; when even that fails, the folder as given.
fs::path id_path(const fs::path& dir) {
  if (dir.empty()) return dir;
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  if (ec) return dir;
  const std::vector<fs::path> comps = paths::plain_components(absolute);
  const fs::path plain = join_components(comps);

  fs::path existing;
  std::size_t kept = 0;
  for (; kept < comps.size(); ++kept) {
    const fs::path next = existing / comps[kept];
    if (!fs::exists(next, ec)) break;
    existing = next;
  }
  const auto rest = std::span(comps).subspan(kept);
  if (kept == 0 || std::ranges::any_of(rest, [](const fs::path& c) { return c == ".."; })) return plain;
  fs::path out = fs::canonical(existing, ec);
  if (ec) return plain;
  for (const fs::path& c : rest) out /= c;
  return out;
}

bool script_like(std::string_view target) {
  const auto dot = target.rfind('.');
  const std::string ext = util::text_case::ascii_lower(dot == std::string_view::npos ? target : target.substr(dot + 1));
  return ext == "lua" || ext == "eel" || ext == "jsfx" || ext == "py";
}

}  // namespace

namespace {

struct CandidateOverride {
  std::mutex mu;
  std::optional<std::vector<Candidate>> list;  // guarded by mu
};

CandidateOverride& candidate_override() {
  static CandidateOverride o;
  return o;
}

}  // namespace

void override_standard_candidates(std::optional<std::vector<Candidate>> candidates) {
  auto& o = candidate_override();
  std::lock_guard lock(o.mu);
  o.list = std::move(candidates);
}

std::vector<Candidate> standard_candidates(const paths::EnvSource& env) {
  {
    auto& o = candidate_override();
    std::lock_guard lock(o.mu);
    if (o.list) return *o.list;
  }
  std::vector<Candidate> out;
  const auto home = paths::home_dir(env);
  if (home) out.push_back({*home / "opt" / "REAPER", false});
  out.push_back({"/opt/REAPER", false});
  if (home) out.push_back({*home / ".local" / "bin", true});
  return out;
}

std::vector<Install> find_installs() {
  const auto& env = paths::process_env();
  return find_installs(standard_candidates(env), env);
}

std::vector<Install> find_installs(const std::vector<Candidate>& candidates, const paths::EnvSource& env) {
  for (const auto& c : candidates) {
    if (!paths::program_present(c.dir, kHost)) continue;
    // With ~/.local/bin as program folder the running check would miss the
    // real REAPER and an update would install into ~/.local/bin: follow the
    // launcher link to the folder REAPER really lives in.
    fs::path program = c.dir;
    if (c.launcher) {
      if (auto target = launcher_target(c.dir)) program = *target;
    }
    auto resource = paths::default_resource_dir(kHost, env);
    if (!resource) return {};
    return {Install{
        .id = "standard",
        .label = "REAPER",
        .kind = model::InstallKind::Standard,
        .platform = kHost,
        .program_dir = program,
        .resource_dir = *resource,
    }};
  }
  return {};
}

std::optional<Install> install_from_dir(const fs::path& dir) { return install_from_dir(dir, paths::process_env()); }

std::optional<Install> install_from_dir(const fs::path& dir, const paths::EnvSource& env) {
  fs::path program;
  if (named_bundle(dir) && paths::program_present(dir, kHost)) {
    auto comps = paths::plain_components(dir);
    comps.pop_back();
    if (comps.empty()) return std::nullopt;
    program = join_components(comps);
  } else if (!paths::program_present(dir, kHost)) {
    return std::nullopt;
  } else {
    program = dir;
  }

  Install inst;
  inst.platform = kHost;
  inst.program_dir = program;
  if (paths::is_portable_dir(program, kHost)) {
    inst.kind = model::InstallKind::Portable;
    inst.resource_dir = program;
  } else {
    auto resource = paths::default_resource_dir(kHost, env);
    if (!resource) return std::nullopt;
    inst.kind = model::InstallKind::Standard;
    inst.resource_dir = *resource;
  }

  const auto name = paths::last_name(program);
  if (name && !name->empty() && util::utf8::is_valid(name->native()) && name->native() != "REAPER.app") {
    inst.label = name->native();
  } else {
    inst.label = "REAPER";
  }
  inst.id = folder_install_id(program);
  return inst;
}

std::string folder_install_id(const fs::path& program_dir) {
  return "p-" + util::hash::sha256_hex(util::utf8::lossy(strip_verbatim(id_path(program_dir)).native())).substr(0, 12);
}

fs::path strip_verbatim(const fs::path& p) {
  const std::string text = util::utf8::lossy(p.native());
  if (text.starts_with(R"(\\?\UNC\)")) return fs::path(R"(\\)" + text.substr(8));
  if (text.starts_with(R"(\\?\)")) return fs::path(text.substr(4));
  return p;
}

std::optional<std::pair<Version, std::string>> reaper_version(const fs::path& program_dir, Platform platform) {
  const bool mac = model::is_macos(platform);
  const bool bundle = named_bundle(program_dir);
  if (mac) {
    const fs::path plist =
        bundle ? program_dir / "Contents" / "Info.plist" : program_dir / "REAPER.app" / "Contents" / "Info.plist";
    if (auto text = read_utf8_text(plist)) {
      if (auto v = parse_info_plist(*text)) return std::pair{std::move(*v), std::string(kSourceInfoPlist)};
    }
  }
  std::vector<fs::path> candidates = {program_dir / "whatsnew.txt"};
  if (mac && !bundle) candidates.push_back(program_dir / "REAPER.app" / "Contents" / "Resources" / "whatsnew.txt");
  for (const auto& path : candidates) {
    auto text = read_utf8_text(path);
    if (!text) continue;
    if (auto v = parse_whatsnew(*text)) return std::pair{std::move(*v), std::string(kSourceWhatsnew)};
  }
  return std::nullopt;
}

std::optional<Version> parse_info_plist(std::string_view text) {
  auto cap = first_capture(text, plist_short_version_re());
  if (!cap) return std::nullopt;
  return version_from_loose(*cap);
}

std::optional<Version> parse_whatsnew(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto v = version_from_loose(line)) return v;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::optional<Version> version_from_loose(std::string_view line) {
  // Both tries need an ASCII digit; most lines of a long whatsnew have none.
  if (line.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  if (auto v = version_in_line(line)) return v;
  const std::string text = util::utf8::lossy(line);
  std::string cleaned;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = util::utf8::decode_at(text, i);
    if (d.cp == U',') {
      cleaned += '.';
    } else if (!util::utf8::is_white_space(d.cp)) {
      cleaned.append(text, i, d.len);
    }
    i += d.len;
  }
  if (cleaned == util::utf8::trim(text)) return std::nullopt;
  return version_in_line(cleaned);
}

std::optional<Version> version_in_line(std::string_view line) {
  auto cap = first_capture(line, version_re());
  if (!cap) return std::nullopt;
  Version v = Version::parse(*cap);
  if (v.nums.empty()) return std::nullopt;
  return v;
}

namespace {

// The common @version of the script-like targets that `read` gives the
// first bytes of.
template <class Read>
std::optional<Version> header_version_read(const std::vector<std::string>& targets, Read read) {
  std::optional<std::string> first;
  for (const auto& target : targets) {
    if (!script_like(target)) continue;
    const auto bytes = read(target);
    if (!bytes) continue;
    const auto value = first_capture(*bytes, header_version_re());
    if (!value || value->empty() || !util::text_case::is_ascii_digit(value->front())) continue;
    if (!first) {
      first = *value;
    } else if (*first != *value) {
      return std::nullopt;
    }
  }
  if (!first) return std::nullopt;
  return Version::parse(*first);
}

}  // namespace

std::optional<Version> header_version(const fs::path& resource_dir, const std::vector<std::string>& targets) {
  return header_version_read(targets, [&](const std::string& target) -> std::optional<std::string> {
    const auto path = paths::safe_join(resource_dir, target);
    if (!path) return std::nullopt;
    return read_bounded(*path, kHeaderLimit, false);
  });
}

std::optional<Version> header_version_under(int resource_fd, const std::vector<std::string>& targets) {
  return header_version_read(targets, [&](const std::string& target) -> std::optional<std::string> {
    const auto rel = paths::safe_relative(target);
    if (!rel) return std::nullopt;
    return read_bounded(util::UniqueFd(::openat(resource_fd, rel->c_str(), kReadFlags)), kHeaderLimit, false);
  });
}

std::vector<std::string> existing_targets(const fs::path& resource_dir, const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  for (const auto& target : targets) {
    const auto path = paths::safe_join(resource_dir, target);
    if (!path) continue;
    std::error_code ec;
    const auto st = fs::status(*path, ec);
    if (!ec && fs::exists(st)) out.push_back(target);
  }
  return out;
}

namespace {

// From this many targets in one folder on, one read of the folder answers
// for them instead of a status call each (a package's presets or grooves
// are often dozens of files side by side).
constexpr std::size_t kListFrom = 8;
// A folder is read only while it holds at most this many entries per
// target looked for in it.
constexpr std::size_t kEntriesPerTarget = 16;

struct Listed {
  std::string name;
  unsigned char type;
};

// The entries of the folder `rel` below `dir_fd` ("." for the folder
// itself), sorted by name; none when it cannot be read whole or holds more
// than `most` entries. `gone` tells that the folder is not there at all, so
// nothing below it exists either.
std::optional<std::vector<Listed>> list_folder(int dir_fd, const std::string& rel, std::size_t most, bool& gone) {
  gone = false;
  const int fd = ::openat(dir_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    gone = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Listed> out;
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    if (out.size() == most) return std::nullopt;
    out.push_back(Listed{d->d_name, d->d_type});
  }
  if (errno != 0) return std::nullopt;
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  // Names can be read without the right to look them up; one status call
  // tells whether lookups in the folder work at all.
  const auto probe =
      std::find_if(out.begin(), out.end(), [](const Listed& e) { return e.name != "." && e.name != ".."; });
  struct stat st {};
  if (probe != out.end() && ::fstatat(::dirfd(dir.get()), probe->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::vector<std::string> existing_targets_under(int resource_fd, const std::vector<std::string>& targets) {
  // Each target's safe relative form, split into folder and name.
  struct Target {
    std::optional<std::string> rel;
    std::size_t slash = std::string::npos;
    std::string_view folder() const {
      return slash == std::string::npos ? std::string_view(".") : std::string_view(*rel).substr(0, slash);
    }
    std::string_view name() const { return std::string_view(*rel).substr(slash == std::string::npos ? 0 : slash + 1); }
  };
  std::vector<Target> all(targets.size());
  std::vector<std::pair<std::string_view, std::size_t>> folders;  // folder, targets in it
  for (std::size_t i = 0; i < targets.size(); ++i) {
    all[i].rel = paths::safe_relative(targets[i]);
    if (!all[i].rel || *all[i].rel == ".") continue;
    all[i].slash = all[i].rel->rfind('/');
    const auto folder = all[i].folder();
    auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (it == folders.end()) it = folders.insert(folders.end(), {folder, 0});
    ++it->second;
  }

  // Answers found in folder reads; the other targets get a status call.
  std::vector<char> exists(targets.size(), 0);
  std::vector<char> known(targets.size(), 0);
  for (const auto& [folder, count] : folders) {
    if (count < kListFrom) continue;
    bool gone = false;
    const auto listed = list_folder(resource_fd, std::string(folder), count * kEntriesPerTarget, gone);
    if (!listed && !gone) continue;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].rel || *all[i].rel == "." || all[i].folder() != folder) continue;
      if (gone) {
        known[i] = 1;
        continue;
      }
      const auto name = all[i].name();
      const auto it = std::lower_bound(listed->begin(), listed->end(), name,
                                       [](const Listed& e, std::string_view n) { return e.name < n; });
      if (it == listed->end() || it->name != name) {
        known[i] = 1;
      } else if (it->type != DT_LNK && it->type != DT_UNKNOWN) {
        known[i] = exists[i] = 1;  // links are followed by the status call below
      }
    }
  }

  std::vector<std::string> out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!all[i].rel) continue;
    struct stat st {};
    if (known[i] ? exists[i] : ::fstatat(resource_fd, all[i].rel->c_str(), &st, 0) == 0) out.push_back(targets[i]);
  }
  return out;
}

}  // namespace lvkw_core::detect
