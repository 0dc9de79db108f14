// lvkw_shell_probe: the real window shell and the real commands, with a
// recording desktop opener and fetchers that serve the catalog world, so
// nothing leaves the machine. It opens the window, runs its checks in the
// page, prints one JSON line per check and per fact, and ends; its status is
// 0 when every check passed.
//
//   lvkw_shell_probe [--only a,b] [--expect-storage] [--snapshot FILE]
//                    [--stay] [--hide] [--close-with-claim] [--claim-check]
//
// With --stay the window stays open after loading; each SIGUSR1 then asks
// it for app_info and prints {"answered": version or error}.
//   lvkw_shell_probe --walk WORLD --shots DIR
//   lvkw_shell_probe --prepare WORLD
//   lvkw_shell_probe --startup WORLD [--snapshot FILE]
//
// With --walk it builds the test world WORLD (a folder under tests/ui/worlds)
// in HOME, serves the window over its network instead, and takes the style
// walk (tests/shell/style_walk.hpp) in place of the checks, one PNG per view
// into DIR.
//
// --prepare builds WORLD in HOME and ends; --startup then starts the window
// over that home as a user would and prints its start-up figures
// (tests/shell/startup_watch.hpp) as one line {"startup": {...}}; its status
// is 0 when the window showed no light frame, the page has started and its
// first screen had its fonts at hand.
// scripts/startup-figures runs it several times.
//
// Run it with HOME and the XDG folders in a fresh folder (the window tests
// do): detection looks only inside HOME, the webview storage lives there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <glib-unix.h>
#include <glib.h>

#include "app/shell/shell.hpp"
#include "core/detect/detect.hpp"
#include "core/util/json.hpp"
#include "tests/shell/probe_checks.hpp"
#include "tests/shell/root_shot.hpp"
#include "tests/shell/startup_watch.hpp"
#include "tests/shell/style_walk.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/world_home.hpp"

namespace {

using lvkw_core::util::json::Json;
using lvkw_core::util::json::compact;
using namespace lvkw_probe;

const auto kStart = std::chrono::steady_clock::now();

long since_start_ms() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count());
}

void print(const Json& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::printf("%s\n", compact(line).c_str());
  std::fflush(stdout);
}

struct Flags {
  std::set<std::string> only;
  bool expect_storage = false;
  std::string snapshot;
  bool stay = false;
  bool hide = false;
  bool close_with_claim = false;
  bool claim_check = false;
  std::string walk;  // a world's name: the style walk instead of the checks
  std::string shots;
  std::string prepare;  // a world's name: build it in HOME and end
  std::string startup;  // a world's name: the start-up figures over its home
};

Flags read_flags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--only" && has_value) {
      std::stringstream names(argv[++i]);
      for (std::string name; std::getline(names, name, ',');) flags.only.insert(name);
    } else if (arg == "--snapshot" && has_value) {
      flags.snapshot = argv[++i];
    } else if (arg == "--walk" && has_value) {
      flags.walk = argv[++i];
    } else if (arg == "--prepare" && has_value) {
      flags.prepare = argv[++i];
    } else if (arg == "--startup" && has_value) {
      flags.startup = argv[++i];
    } else if (arg == "--shots" && has_value) {
      flags.shots = argv[++i];
    } else if (arg == "--expect-storage") {
      flags.expect_storage = true;
    } else if (arg == "--stay") {
      flags.stay = true;
    } else if (arg == "--hide") {
      flags.hide = true;
    } else if (arg == "--close-with-claim") {
      flags.close_with_claim = true;
    } else if (arg == "--claim-check") {
      flags.claim_check = true;
    } else {
      std::fprintf(stderr, "lvkw_shell_probe: unknown argument %s\n", arg.c_str());
      std::exit(2);
    }
  }
  return flags;
}

// The opener records what reached it, so the navigation checks can tell a
// link that went to the desktop from one that went nowhere.
struct Recorded {
  std::mutex mu;
  std::vector<std::string> calls;  // "url <address>", "reveal <path>", ...
  void add(std::string call) {
    print(Json{{"opener", call}});
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
};

Recorded g_opener;
std::atomic<bool> g_claimed{false};

lvkw_app::shell::Opener recording_opener() {
  return {
      .open_url = [](std::string_view address) -> lvkw_app::shell::OpenResult {
        g_opener.add("url " + std::string(address));
        return {};
      },
      .open_detached = [](const std::filesystem::path& path) -> lvkw_app::shell::OpenResult {
        g_opener.add("detached " + path.string());
        return {};
      },
      .reveal = [](const std::filesystem::path& path) -> lvkw_app::shell::OpenResult {
        g_opener.add("reveal " + path.string());
        return {};
      },
  };
}

// list_installs (asynchronous, no arguments) stands in for a long run: it
// takes the run claim and sleeps, as a plan run would hold it.
lvkw_app::Handler sleeping_claim() {
  return [](lvkw_app::Context& ctx, const lvkw_app::Args&) -> lvkw_app::ApiResult<Json> {
    auto claim = lvkw_app::claim_run(ctx.state, "probe");
    if (!claim) return std::unexpected(claim.error());
    g_claimed.store(true);
    std::this_thread::sleep_for(std::chrono::hours(1));
    return Json(nullptr);
  };
}

// The same command answers whether the claim is free and how many plans
// are held.
lvkw_app::Handler claim_report() {
  return [](lvkw_app::Context& ctx, const lvkw_app::Args&) -> lvkw_app::ApiResult<Json> {
    const std::size_t plans = ctx.state.state.lock()->plans.size();
    auto claim = lvkw_app::claim_run(ctx.state, "probe");
    return Json{{"claimed", claim.has_value()}, {"plans", plans}};
  };
}

std::vector<std::string> child_pids() {
  std::vector<std::string> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

// The window over a prepared test world, taking the style walk.
[[noreturn]] void walk_world(const Flags& flags) {
  if (flags.shots.empty()) {
    std::fprintf(stderr, "lvkw_shell_probe: --walk needs --shots\n");
    std::exit(2);
  }
  static lvkw_test::WorldFiles files;  // the world's network may serve them until the end
  const std::filesystem::path world = std::filesystem::path(LVKW_UI_WORLDS) / flags.walk;
  std::ostringstream transcript;
  if (auto prepared = lvkw_test::prepare_world_home(world, g_get_home_dir(), transcript); !prepared) {
    std::fprintf(stderr, "lvkw_shell_probe: %s\n%s", prepared.error().c_str(), transcript.str().c_str());
    std::exit(1);
  }
  if (auto approved = lvkw_test::approve_stored_hosts(); !approved) {
    std::fprintf(stderr, "lvkw_shell_probe: %s\n", approved.error().c_str());
    std::exit(1);
  }
  auto fetcher = lvkw_test::WorldFetcher::open(world);
  if (!fetcher) {
    std::fprintf(stderr, "lvkw_shell_probe: %s\n", fetcher.error().c_str());
    std::exit(1);
  }
  std::filesystem::create_directories(flags.shots);
  print(Json{{"prepared_ms", since_start_ms()}});

  static lvkw_app::Host* host = nullptr;
  static std::vector<std::string> served, refused;
  lvkw_app::shell::Options options;
  options.services.catalog_fetcher = [f = *fetcher](std::string_view) { return f; };
  options.services.download_fetcher = [f = *fetcher](std::string_view) { return f; };
  options.opener = recording_opener();
  options.console_to_stdout = true;
  options.user_scripts = {kProblemCollector};
  options.on_host = [](lvkw_app::Host& h) { host = &h; };
  options.on_served = [](std::string_view path) { served.emplace_back(path); };
  options.on_refused = [](std::string_view uri) { refused.emplace_back(uri); };
  options.on_first_load = [shots = flags.shots](lvkw_app::shell::Page& page) {
    print(Json{{"load_finished_ms", since_start_ms()}});
    run_walk({
        .page = &page,
        .shots = shots,
        .served = [] { return served; },
        .refused = [] { return refused; },
        .print = print,
        .finish =
            [](bool all_ok) {
              print(Json{{"walk_ms", since_start_ms()}, {"all_ok", all_ok}});
              host->exit(all_ok ? 0 : 1);
            },
    });
  };
  lvkw_app::shell::run(std::move(options));
}

// The files the worlds' networks name under ${LVKW_WORLD_FILES}, kept in the
// prepared home so that a start over it makes nothing first.
std::filesystem::path kept_world_files() { return std::filesystem::path(g_get_home_dir()) / ".lvkw-probe-files"; }

[[noreturn]] void prepare_world(const Flags& flags) {
  int status = 0;
  {
    lvkw_test::WorldFiles files;
    std::ostringstream transcript;
    const std::filesystem::path world = std::filesystem::path(LVKW_UI_WORLDS) / flags.prepare;
    if (auto prepared = lvkw_test::prepare_world_home(world, g_get_home_dir(), transcript); !prepared) {
      std::fprintf(stderr, "lvkw_shell_probe: %s\n%s", prepared.error().c_str(), transcript.str().c_str());
      status = 1;
    } else {
      std::error_code ec;
      std::filesystem::create_directories(kept_world_files(), ec);
      std::filesystem::copy(files.path(), kept_world_files(),
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                            ec);
      if (ec) {
        std::fprintf(stderr, "lvkw_shell_probe: %s\n", ec.message().c_str());
        status = 1;
      }
    }
  }
  print(Json{{"prepared", flags.prepare}, {"ok", status == 0}});
  // The commands' threads may still run: no static destructor waits for them.
  std::fflush(nullptr);
  std::_Exit(status);
}

// The window over a prepared home, started as a user starts it.
[[noreturn]] void measure_startup(const Flags& flags) {
  print(Json{{"main_ms", since_process_start_ms()}});
  const std::filesystem::path home = g_get_home_dir();
  lvkw_test::use_home(home);
  setenv("LVKW_WORLD_FILES", kept_world_files().c_str(), 1);
  setenv("LVKW_REAL_FIXTURES", LVKW_REAL_FIXTURES, 0);
  if (auto approved = lvkw_test::approve_stored_hosts(); !approved) {
    std::fprintf(stderr, "lvkw_shell_probe: %s\n", approved.error().c_str());
    std::exit(1);
  }
  auto fetcher = lvkw_test::WorldFetcher::open(std::filesystem::path(LVKW_UI_WORLDS) / flags.startup);
  if (!fetcher) {
    std::fprintf(stderr, "lvkw_shell_probe: %s\n", fetcher.error().c_str());
    std::exit(1);
  }
  static lvkw_app::Host* host = nullptr;
  static std::string snapshot;
  snapshot = flags.snapshot;
  auto* watcher = StartupWatcher::start({
      .print = print,
      .finish =
          [](bool ok) {
            if (!snapshot.empty()) {
              const ShotStats shot = root_shot(snapshot, Rect{}, 0);
              if (!shot.saved) std::fprintf(stderr, "lvkw_shell_probe: %s\n", shot.error.c_str());
            }
            host->exit(ok ? 0 : 1);
          },
  });
  lvkw_app::shell::Options options;
  options.services.catalog_fetcher = [f = *fetcher](std::string_view) { return f; };
  options.services.download_fetcher = [f = *fetcher](std::string_view) { return f; };
  options.opener = recording_opener();
  options.user_scripts = {kStartupMarks};
  // Where the time before the window goes: the command layer built, then
  // the application registered (its "startup").
  options.on_commands = [](lvkw_app::Commands&) { print(Json{{"commands_built_ms", since_process_start_ms()}}); };
  options.on_host = [](lvkw_app::Host& h) {
    host = &h;
    print(Json{{"registered_ms", since_process_start_ms()}});
  };
  options.on_first_load = [watcher](lvkw_app::shell::Page& page) { watcher->page_loaded(page); };
  lvkw_app::shell::run(std::move(options));
}

int main(int argc, char** argv) {
  (void)since_process_start_ms();
  const Flags flags = read_flags(argc, argv);
  if (!flags.walk.empty()) walk_world(flags);
  if (!flags.prepare.empty()) prepare_world(flags);
  if (!flags.startup.empty()) measure_startup(flags);

  // Detection looks only inside this HOME, so no REAPER of the machine is listed.
  const std::filesystem::path home = g_get_home_dir();
  lvkw_core::detect::override_standard_candidates(std::vector<lvkw_core::detect::Candidate>{
      {home / "opt" / "REAPER", false}, {home / ".local" / "bin", true}});

  auto fetcher = std::make_shared<lvkw_test::FakeFetcher>();
  lvkw_test::catalog_world::serve(*fetcher);

  static lvkw_app::Host* host = nullptr;
  static std::vector<std::string> served;
  lvkw_app::shell::Options options;
  options.services.catalog_fetcher = [fetcher](std::string_view) { return fetcher; };
  options.services.download_fetcher = [fetcher](std::string_view) { return fetcher; };
  options.opener = recording_opener();
  options.console_to_stdout = true;
  options.on_commands = [&flags](lvkw_app::Commands& commands) {
    if (flags.close_with_claim) commands.replace_handler("list_installs", sleeping_claim());
    if (flags.claim_check) commands.replace_handler("list_installs", claim_report());
  };
  options.on_host = [](lvkw_app::Host& h) {
    host = &h;
    // Sent before the page exists: they must wait for its listener.
    h.emit(kEarlyEvent, Json{{"n", 1}});
    h.emit(kEarlyEvent, Json{{"n", 2}});
  };
  options.on_served = [](std::string_view path) { served.emplace_back(path); };
  options.on_raise = [](std::string_view step) { print(Json{{"raise", std::string(step)}}); };
  options.on_first_load = [&flags](lvkw_app::shell::Page& page) {
    print(Json{{"load_finished_ms", since_start_ms()}});
    if (flags.stay) {
      if (flags.hide) page.hide();
      // SIGUSR1 asks the staying window whether it still serves commands.
      g_unix_signal_add(
          SIGUSR1,
          [](gpointer data) -> gboolean {
            static_cast<lvkw_app::shell::Page*>(data)->run_script(
                "return (await window.__LVKW_BRIDGE__.invoke('app_info')).version;", [](auto version) {
                  print(Json{{"answered", version ? lvkw_core::util::json::parse(*version).value_or(Json(nullptr))
                                                  : Json(version.error())}});
                });
            return G_SOURCE_CONTINUE;
          },
          &page);
      print(Json{{"ready", true}, {"hidden", flags.hide}});
      return;
    }
    if (flags.close_with_claim) {
      page.run_script("window.__LVKW_BRIDGE__.invoke('list_installs'); return true;", [&page](auto) {
        g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
              if (!g_claimed.load()) return G_SOURCE_CONTINUE;
              print(Json{{"claimed", true}, {"children", child_pids()}});
              static_cast<lvkw_app::shell::Page*>(data)->close();
              return G_SOURCE_REMOVE;
            },
            &page);
      });
      return;
    }
    ProbeSetup setup{
        .page = &page,
        .host = host,
        .only = flags.only,
        .expect_storage = flags.expect_storage,
        .claim_check = flags.claim_check,
        .snapshot = flags.snapshot,
        .opener_calls = [] { return g_opener.snapshot(); },
        .print = print,
        .since_start_ms = since_start_ms,
        .finish =
            [](bool all_ok) {
              std::vector<std::string> paths = served;
              std::sort(paths.begin(), paths.end());
              paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
              print(Json{{"served", paths}});
              print(Json{{"all_ok", all_ok}});
              host->exit(all_ok ? 0 : 1);
            },
    };
    run_checks(std::move(setup));
  };
  lvkw_app::shell::run(std::move(options));
}
