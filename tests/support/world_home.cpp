/*
 * Prepares a home folder for a test world and runs the world's setup script in it.
 * prepare_world_home copies the home template, points the environment and the detection candidates
 * at the copy, loads the approved hosts and opens the fetch map, then feeds setup.jsonl to a
 * LineRunner over a real command set. world_lines gives that runner the extra line kinds, which
 * edit files, name installation ids or replace fetch answers. Environment, candidates and approved
 * hosts are set for the whole process, so it can serve one home at a time.
 */
#include "tests/support/world_home.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/shared.hpp"
#include "core/detect/detect.hpp"
#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "core/paths.hpp"
#include "tests/support/home_copy.hpp"
#include "tests/support/reaper_archive.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/thread_stacks.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
namespace json = lvkw_core::util::json;
using json::Json;

namespace {

std::unexpected<std::string> world_line_refused(std::string what) { return std::unexpected(std::move(what)); }

// Takes one to four octal digits: "755" gives 0755, while "7x", "08" and "00755" give nothing. The
// checks come before stoul, which would throw on empty text and stop silently at the x of "7x".
std::optional<fs::perms> octal_mode(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos) return std::nullopt;
  return static_cast<fs::perms>(std::stoul(text, nullptr, 8));
}

// The type is checked first because get<std::string> throws on other JSON values. safe_join
// decides what lies inside the home; a refusal names the path as the line wrote it.
std::expected<fs::path, std::string> path_under_home(const fs::path& home, const Json& rel) {
  if (!rel.is_string()) return world_line_refused("a world path is a text relative to the home");
  auto joined = lvkw_core::paths::safe_join(home, rel.get<std::string>());
  if (!joined) return world_line_refused(fmt::format("{}: not a path inside the home", rel.get<std::string>()));
  return *joined;
}

// A misspelt key fails the line instead of being ignored: `txt` beside `write` is reported by
// name.
std::expected<void, std::string> only_keys(const Json& line, std::initializer_list<std::string_view> keys) {
  for (auto it = line.begin(); it != line.end(); ++it) {
    bool known = false;
    for (std::string_view key : keys) known = known || it.key() == key;
    if (!known) return world_line_refused(fmt::format("unknown key `{}`", it.key()));
  }
  return {};
}

std::expected<void, std::string> write_line(const fs::path& home, const Json& line) {
  if (auto ok = only_keys(line, {"write", "text", "mode"}); !ok) return ok;
  auto target = path_under_home(home, line.at("write"));
  if (!target) return std::unexpected(std::move(target.error()));
  const auto text = line.find("text");
  if (text == line.end() || !text->is_string()) return world_line_refused("`write` needs a `text`");
  // The mode is read before anything is created, so a bad one leaves the disk untouched.
  std::optional<fs::perms> mode;
  if (const auto m = line.find("mode"); m != line.end()) {
    mode = octal_mode(*m);
    if (!mode) return world_line_refused("`mode` is octal text such as \"755\"");
  }
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return world_line_refused(fmt::format("{}: {}", target->parent_path().string(), ec.message()));
  {
    std::ofstream out(*target, std::ios::binary | std::ios::trunc);
    const std::string& bytes = text->get_ref<const std::string&>();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors that the destructor would swallow. The block then
    // closes the file before its mode is set, so even "444" can be given to a file just written.
    if (!out.flush()) return world_line_refused(fmt::format("{}: cannot write", target->string()));
  }
  if (mode) {
    fs::permissions(*target, *mode, ec);
    if (ec) return world_line_refused(fmt::format("{}: {}", target->string(), ec.message()));
  }
  return {};
}

std::expected<void, std::string> delete_line(const fs::path& home, const Json& line) {
  if (auto ok = only_keys(line, {"delete"}); !ok) return ok;
  auto target = path_under_home(home, line.at("delete"));
  if (!target) return std::unexpected(std::move(target.error()));
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link counts as something to delete.
  // remove_all likewise removes the link and leaves its target alone.
  if (!fs::exists(fs::symlink_status(*target, ec))) {
    // A setup that deletes nothing has gone wrong earlier.
    return world_line_refused(fmt::format("{}: nothing to delete", target->string()));
  }
  fs::remove_all(*target, ec);
  if (ec) return world_line_refused(fmt::format("{}: {}", target->string(), ec.message()));
  return {};
}

// Installation ids are hashed from absolute folders, which differ from home
// to home: later lines name the id through the variable.
std::expected<void, std::string> install_id_line(const Json& line) {
  if (auto ok = only_keys(line, {"installIdOf", "as"}); !ok) return ok;
  const Json& dir = line.at("installIdOf");
  const auto name = line.find("as");
  if (!dir.is_string() || name == line.end() || !name->is_string() || name->get<std::string>().empty()) {
    return world_line_refused("`installIdOf` is a folder and `as` a variable name");
  }
  // The last argument lets a later line reuse a variable name and replace its value.
  setenv(name->get<std::string>().c_str(), lvkw_core::detect::folder_install_id(dir.get<std::string>()).c_str(), 1);
  return {};
}

}  // namespace

WorldFiles::WorldFiles() {
  std::string pattern = (fs::temp_directory_path() / "lvkw-world-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
  // `pattern` holds the real folder afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  reaper_archive(dir_ / "reaper.tar.xz");
  setenv("LVKW_WORLD_FILES", dir_.c_str(), 1);
  // The 0 keeps a value already in the environment; the built-in path only fills a gap.
  setenv("LVKW_REAL_FIXTURES", LVKW_REAL_FIXTURES, 0);
}

WorldFiles::~WorldFiles() {
  // The error code version does not throw on a failed removal, which in a destructor would end the
  // program.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void look_only_in_home() {
  const auto home = lvkw_core::paths::home_dir();
  std::vector<lvkw_core::detect::Candidate> candidates;
  // Without a home the list stays empty but is still handed over, in place of the standard
  // candidates.
  if (home) {
    candidates.push_back({*home / "opt" / "REAPER", false});
    candidates.push_back({*home / ".local" / "bin", true});
  }
  lvkw_core::detect::override_standard_candidates(candidates);
}

void use_home(const fs::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  // Comes after HOME is set, since the candidates are built from home_dir().
  look_only_in_home();
}

// Loads the approved hosts of the default store into the network policy. prepare_world_home calls
// it after use_home, so that the store is the one in the world's home.
std::expected<void, std::string> approve_stored_hosts() {
  auto store = lvkw_core::manager::Store::open_default();
  if (!store) return std::unexpected(fmt::format("cannot open the store: {}", store.error().message()));
  lvkw_core::net::set_approved_hosts(store->repo_settings().approved_hosts);
  return {};
}

// The returned function owns its copy of `home` and a share of the fetcher, so it can outlive this
// call. The first kind found picks the handler, whose only_keys check then refuses a line that
// mixes kinds, such as `write` with `delete`.
LineRunner::ExtraLine world_lines(fs::path home, std::shared_ptr<WorldFetcher> fetcher) {
  return [home = std::move(home), fetcher = std::move(fetcher)](const Json& line) -> std::expected<void, std::string> {
    if (line.contains("write")) return write_line(home, line);
    if (line.contains("delete")) return delete_line(home, line);
    if (line.contains("installIdOf")) return install_id_line(line);
    if (line.contains("fetch")) {
      if (auto ok = only_keys(line, {"fetch"}); !ok) return ok;
      return fetcher->replace(line.at("fetch"));
    }
    return world_line_refused("unknown line kind");
  };
}

std::expected<void, std::string> prepare_world_home(const fs::path& world, const fs::path& home,
                                                    std::ostream& transcript) {
  std::error_code ec;
  if (!fs::is_directory(world, ec)) return std::unexpected(fmt::format("{}: no such world", world.string()));
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", home.string(), ec.message()));
  // A relative home would change its meaning with the working directory once it is in HOME and the
  // XDG variables.
  const fs::path absolute_home = fs::absolute(home);
  if (fs::exists(world / "home", ec)) {
    // The copy is made before the store is opened, so that approved hosts kept in the template are
    // found.
    if (auto copied = copy_home(world / "home", absolute_home); !copied) return copied;
  }
  use_home(absolute_home);
  if (auto approved = approve_stored_hosts(); !approved) return approved;
  auto fetcher = WorldFetcher::open(world);
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));

  std::ifstream setup(world / "setup.jsonl");
  if (!setup) return {};  // nothing to run

  lvkw_app::Services services;
  // Both services return this one fetcher whatever they are asked for, so a `fetch` line changes
  // the answers for catalogs and downloads alike.
  services.catalog_fetcher = [f = *fetcher](std::string_view) { return f; };
  services.download_fetcher = [f = *fetcher](std::string_view) { return f; };
  RecordingHost host;
  lvkw_app::Shared shared;
  // Held by pointer so that it can be destroyed by hand below, while `shared` and `host`, which it
  // was given, still exist.
  auto commands = std::make_unique<lvkw_app::Commands>(shared, host, std::move(services));
  commands->app().set(host);
  int status = 0;
  {
    LineRunner runner(
        *commands, host, [&](const Json& out) { transcript << json::compact(out) << '\n' << std::flush; },
        {.timeout = std::chrono::minutes(20),
         .answer_timeout = std::chrono::seconds(120),
         .extra = world_lines(absolute_home, *fetcher)});
    status = runner.run(setup);
    if (!runner.open_ids().empty()) {
      // A command still runs; stopping would wait for it. Where each thread
      // stands tells a stall from a slow machine.
      transcript << "threads of the stalled preparation:\n" << thread_stacks() << std::flush;
      // _Exit runs no destructors, so nothing waits for the stalled command. It need not flush
      // streams either, which is why the transcript is flushed just before.
      std::_Exit(1);
    }
  }
  // The host is released and the slowdowns are ended before the commands are destroyed, so that no
  // fetch is still sitting out a delay by then.
  host.release_all();
  (*fetcher)->stop();
  commands.reset();
  // Looked at only after the shutdown above, so a failed setup takes the same orderly way out as a
  // good one.
  if (status != 0) return std::unexpected(fmt::format("{}: the setup failed (transcript above)", (world / "setup.jsonl").string()));
  return {};
}

}  // namespace lvkw_test
