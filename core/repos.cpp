#include "core/repos.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/net/policy.hpp"
#include "core/registry/reapack_ini.hpp"
#include "core/util/hash.hpp"
#include "core/util/json_record.hpp"
#include "core/util/read_all.hpp"
#include "core/util/text_case.hpp"
#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::repos {

namespace fs = std::filesystem;
namespace json = util::json;

namespace {

constexpr auto kUserRepoFields =
    json::fields(json::required("name", &UserRepo::name), json::required("url", &UserRepo::url));

constexpr auto kRepoSettingsFields = json::fields(json::defaulted("user", &RepoSettings::user),
                                                  json::defaulted("overrides", &RepoSettings::overrides),
                                                  json::defaulted("approvedHosts", &RepoSettings::approved_hosts));

constexpr auto kRepoFields = json::fields(
    json::required("id", &Repo::id), json::required("name", &Repo::name), json::required("url", &Repo::url),
    json::required("host", &Repo::host), json::required("enabled", &Repo::enabled),
    json::required("origin", &Repo::origin), json::required("removable", &Repo::removable));

}  // namespace

JResult<UserRepo> UserRepo::from_json(const Json& v) { return json::read_record<UserRepo>(v, kUserRepoFields); }

JResult<RepoSettings> RepoSettings::from_json(const Json& v) {
  return json::read_record<RepoSettings>(v, kRepoSettingsFields);
}

Json to_json(const UserRepo& repo) { return json::write_record(repo, kUserRepoFields); }
Json to_json(const RepoSettings& settings) { return json::write_record(settings, kRepoSettingsFields); }

// ---- the effective list ------------------------------------------------------

Json to_json(const Repo& repo) { return json::write_record(repo, kRepoFields); }

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string folded(std::string_view owner, std::string_view name, const std::vector<std::string_view>& parts,
                   std::size_t tail_from) {
  std::string out = fmt::format("gh/{}/{}/", owner, name);
  for (std::size_t i = tail_from; i < parts.size(); ++i) {
    if (i > tail_from) out += '/';
    out += parts[i];
  }
  return out;
}

// The host of an absolute address, ASCII lower case; "" when there is none.
std::string host_of(std::string_view address) {
  auto url = util::url::parse(address);
  if (!url || !url->host) return {};
  return util::text_case::ascii_lower(url->host_text());
}

// The number of a "remoteN" / "remote+N" key, none for any other key.
std::optional<std::uint32_t> remote_index(std::string_view key) {
  constexpr std::string_view kPrefix = "remote";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = key.substr(kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), util::text_case::is_ascii_digit)) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string canonical_url(std::string_view address) {
  std::string_view trimmed = util::utf8::trim(address);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string text = util::text_case::ascii_lower(trimmed);

  std::string_view rest = text;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }

  // Parts counted from 0 here: [host, owner, repository, ...].
  const std::vector<std::string_view> parts = split(rest, '/');
  if (parts.size() >= 5 && parts[0] == net::kGithubHost && parts[3] == "raw") {
    std::size_t tail = 4;
    if (parts.size() >= 6 && parts[4] == "refs" && parts[5] == "heads") tail = 6;
    return folded(parts[1], parts[2], parts, tail);
  }
  if (parts.size() >= 4 && parts[0] == net::kGithubRawHost) {
    std::size_t tail = 3;
    if (parts.size() >= 5 && parts[3] == "refs" && parts[4] == "heads") tail = 5;
    return folded(parts[1], parts[2], parts, tail);
  }
  return std::string(rest);
}

std::string repo_id(std::string_view address) {
  return "repo-" + util::hash::sha256_hex(canonical_url(address)).substr(0, 12);
}

std::vector<Repo> effective_repos(const std::vector<std::vector<RemoteEntry>>& remotes_per_install,
                                  const RepoSettings& settings) {
  std::vector<Repo> out;
  std::set<std::string, std::less<>> seen;

  auto offer = [&](std::string_view name, std::string_view address, bool given_enabled, RepoOrigin origin) {
    std::string id = repo_id(address);
    if (!seen.insert(id).second) return;  // the first entry of an id wins
    bool enabled = true;
    if (origin != RepoOrigin::Builtin) {
      const auto o = settings.overrides.find(id);
      enabled = o != settings.overrides.end() ? o->second : given_enabled;
    }
    out.push_back(Repo{std::move(id), std::string(name), std::string(address), host_of(address), enabled, origin,
                       origin == RepoOrigin::User});
  };

  for (const BuiltinRepo& b : kBuiltinRepos) offer(b.name, b.url, true, RepoOrigin::Builtin);
  for (const auto& remotes : remotes_per_install) {
    for (const RemoteEntry& r : remotes) offer(r.name, r.url, r.enabled, RepoOrigin::Reapack);
  }
  for (const UserRepo& u : settings.user) offer(u.name, u.url, true, RepoOrigin::User);
  return out;
}

std::vector<RemoteEntry> parse_reapack_remotes(std::string_view text) {
  std::vector<std::pair<std::uint32_t, RemoteEntry>> found;
  // ReaPack reads only the rows numbered below the size line (the last one
  // counts; none means no rows), as the writer does.
  std::uint64_t size = 0;
  bool in_remotes = false;
  // A "\r" before each "\n" is white space, so trimming removes it with the rest.
  for (std::string_view raw : split(text, '\n')) {
    const std::string_view line = util::utf8::trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_remotes = line.size() == 9 && util::text_case::iequals_ascii(line.substr(1, 7), "remotes");
      continue;
    }
    if (!in_remotes) continue;

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = util::utf8::trim(line.substr(0, eq));
    if (registry::is_remotes_size_key(key)) {
      size = registry::remotes_size_value(line.substr(eq + 1));
      continue;
    }
    const auto index = remote_index(key);
    if (!index) continue;
    const std::string_view value = line.substr(eq + 1);
    if (value.find('|') == std::string_view::npos) continue;
    const std::vector<std::string_view> fields = split(value, '|');
    const std::string_view name = util::utf8::trim(fields[0]);
    const std::string_view url = util::utf8::trim(fields[1]);
    if (name.empty() || !url.starts_with("https://")) continue;
    const bool enabled = fields.size() < 3 || util::utf8::trim(fields[2]) != "0";
    found.emplace_back(*index, RemoteEntry{std::string(name), std::string(url), enabled});
  }
  std::erase_if(found, [&](const auto& row) { return row.first >= size; });
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<RemoteEntry> out;
  out.reserve(found.size());
  for (auto& [index, entry] : found) out.push_back(std::move(entry));
  return out;
}

namespace {

// The text of the installation's reapack.ini; none when nothing or no
// regular file is there. A file that cannot be read (no descriptor left, an
// I/O error) is an error, not a file without remotes.
Result<std::optional<std::string>> read_reapack_ini(const fs::path& resource_dir) {
  auto raw = util::read_checked(resource_dir / "reapack.ini");
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->bytes) return std::optional<std::string>();
  return std::optional(util::utf8::lossy(*raw->bytes));
}

}  // namespace

Result<std::vector<RemoteEntry>> read_reapack_remotes(const fs::path& resource_dir) {
  auto text = read_reapack_ini(resource_dir);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::vector<RemoteEntry>();
  return parse_reapack_remotes(**text);
}

Result<bool> reapack_has(const fs::path& resource_dir, std::string_view address) {
  const std::string wanted = canonical_url(address);
  const auto remotes = read_reapack_remotes(resource_dir);
  if (!remotes) return std::unexpected(remotes.error());
  return std::any_of(remotes->begin(), remotes->end(),
                     [&](const RemoteEntry& r) { return canonical_url(r.url) == wanted; });
}

Result<plan::Plan> plan_add_to_reapack(const model::Install& install, const Repo& repo) {
  std::error_code ec;
  if (!fs::is_regular_file(install.resource_dir / "reapack.ini", ec)) {
    return std::unexpected(Error::unsupported(
        "ReaPack is not set up in this installation yet (reapack.ini is missing). Install ReaPack and start REAPER "
        "once first."));
  }
  // One read serves all checks below.
  auto read = read_reapack_ini(install.resource_dir);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string text = std::move(*read).value_or("");
  const auto remotes = parse_reapack_remotes(text);
  const std::string wanted = canonical_url(repo.url);
  const auto already_has = [&] {
    return std::unexpected(Error::other(fmt::format("ReaPack in this installation already has \"{}\".", repo.name)));
  };
  const auto name_taken = [&] {
    return std::unexpected(Error::other(fmt::format(
        "ReaPack already has a different repository named \"{}\". Rename the repository here first.", repo.name)));
  };
  for (const RemoteEntry& r : remotes) {
    if (canonical_url(r.url) == wanted) return already_has();
  }
  // The writer takes over the row of that name, also one the list above
  // leaves out (an "http://" address, a "Remote1=" key): adding must never
  // re-point a remote ReaPack already follows.
  for (const registry::IniRemote& row : registry::ini_remotes(text)) {
    if (!util::text_case::iequals_ascii(util::utf8::trim(row.name), repo.name)) continue;
    if (canonical_url(row.url) == wanted) return already_has();
    return name_taken();
  }
  for (const RemoteEntry& r : remotes) {
    if (util::text_case::iequals_ascii(r.name, repo.name)) return name_taken();
  }
  if (auto ok = registry::validate_remote_name(repo.name); !ok) return std::unexpected(ok.error());
  if (auto ok = registry::validate_remote_url(repo.url); !ok) return std::unexpected(ok.error());

  plan::Plan plan(install.id, fmt::format("Add {} to ReaPack", repo.name));
  plan.steps.push_back(plan::ReapackRemote{repo.name, repo.url});
  plan.finalize();
  return plan;
}

}  // namespace lvkw_core::repos
