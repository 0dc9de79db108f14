// lvkw_testbridge: the interface test bench's back end. It serves the
// window's embedded files and runs the pages' commands through the real
// dispatcher and core over a fixture world, on 127.0.0.1 only; the desktop
// and the network are faked. A test program, never installed.
//
//   lvkw_testbridge --world NAME --home DIR --prepare
//       builds the world's home in DIR (copy of tests/ui/worlds/NAME/home,
//       then its setup.jsonl), prints the transcript on standard error and
//       exits: 0 done, 1 the setup failed, 2 bad arguments.
//   lvkw_testbridge --world NAME --home DIR [--port N]
//       serves until SIGTERM or until its standard input closes (keep a pipe
//       open), then returns from main cleanly. Prints one line first:
//       {"port": N, "token": "...", "home": "/abs/DIR"}
// NAME is a folder under tests/ui/worlds, or a path containing "/".
//
// Every request needs the header `Host: 127.0.0.1:N` (else 403). Paths
// under /__bridge/ and /__test/ also need `X-Lvkw-Token: <token>` (the
// stream may give `?token=` instead); else 403 {"error"}.
//
// Files: GET /<path> serves the embedded file with its MIME type, the
// content security policy and Cache-Control: no-store; "/" redirects to
// /index.html; anything else is 404.
//
// Commands (one ordered channel per page):
//   GET /__bridge/stream            Server-Sent Events, in production order:
//       event: hello  data: {"channel": "c1"}
//       event: reply  data: {"id": ..., "ok": true, "value": ...}
//                     or {"id", "ok": false, "error": {"code", "message"}}
//                     or {"id", "ok": false, "text": "..."}  (the shell's text)
//       event: event  data: {"name": "progress", "payload": ...}
//     Events sent while no stream is open wait for the next one.
//   POST /__bridge/invoke  {"channel", "id", "command", "args"}
//       202 {"accepted": true} at once; the reply comes on the channel.
//
// Test endpoints (JSON bodies; 200 {} unless said; 400 {"error"} for a bad body).
// hold, fail and answer act on the pages' invocations only; /__test/invoke
// always reaches the dispatcher and is not recorded.
//   POST /__test/invoke       {"command", "args"} -> the envelope, as above without "id"
//   GET  /__test/invocations  [{"channel", "id", "command", "args"}] as the pages sent them
//   GET  /__test/calls        [{"call": "open_url"|"open_detached"|"reveal"|"folder_dialog"|"exit"
//                               |"apply_update", "args": [address, path, title, status
//                               or {"kind", "target", "file"}]}] in order
//   GET  /__test/fetched      [address, ...] every address the world's network was asked for
//   POST /__test/next-folder  {"path"} or {"cancel": true}: the next folder dialog's answer
//                             (none queued: the user cancels)
//   POST /__test/hold         {"command"}: its page invocations wait before dispatch
//   POST /__test/release      {"command", "keep"?}: they go on, in order; with keep, the
//                             first keep of them stay parked and the hold goes on
//   POST /__test/fail         {"command", "error": {"code", "message"}} or {"command", "text"},
//                             "always": true for every later call (default: the next one)
//   POST /__test/answer       {"command", "value", "always"?}: answered without dispatch
//   POST /__test/emit         {"name", "payload"}: an event, as a command would send it
//   POST /__test/pace         {"event", "ms"}: each event of that name waits ms first (0: off)
//   POST /__test/hold-event   {"event", "skip"}: holds that event after `skip` passed
//   POST /__test/release-event  {}: lets held events go
//   POST /__test/fetch-delay  {"match", "ms"}: fetches whose address contains match wait ms
//   POST /__test/fetch        {address: entry}: replaces the world's answers from now on
//                             (entry forms of tests/support/fetch_map.hpp)
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/shared.hpp"
#include "core/selfupdate/kind.hpp"
#include "core/util/json.hpp"
#include "tests/support/world_home.hpp"
#include "tests/ui/bridge/bridge_host.hpp"
#include "tests/ui/bridge/bridge_server.hpp"

namespace {

namespace fs = std::filesystem;
using lvkw_core::util::json::Json;

struct BridgeOptions {
  fs::path world;
  fs::path home;
  bool prepare = false;
  int port = 0;
};

int bridge_usage(std::string_view why) {
  std::fprintf(stderr,
               "lvkw_testbridge: %.*s\n"
               "usage: lvkw_testbridge --world NAME --home DIR [--prepare] [--port N]\n",
               static_cast<int>(why.size()), why.data());
  return 2;
}

fs::path world_folder(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return fs::absolute(fs::path(name));
  return fs::path(LVKW_UI_WORLDS) / name;
}

std::optional<BridgeOptions> read_bridge_options(int argc, char** argv, int& status) {
  BridgeOptions options;
  bool world = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--prepare") {
      options.prepare = true;
    } else if (arg == "--world" && has_value) {
      options.world = world_folder(argv[++i]);
      world = true;
    } else if (arg == "--home" && has_value) {
      options.home = fs::absolute(fs::path(argv[++i]));
    } else if (arg == "--port" && has_value) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        status = bridge_usage("--port takes 0 to 65535");
        return std::nullopt;
      }
      options.port = static_cast<int>(port);
    } else {
      status = bridge_usage(std::string("unknown argument ") + argv[i]);
      return std::nullopt;
    }
  }
  if (!world || options.home.empty()) {
    status = bridge_usage("--world and --home are required");
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_directory(options.world, ec)) {
    status = bridge_usage("no such world: " + options.world.string());
    return std::nullopt;
  }
  return options;
}

std::string new_token() {
  std::random_device random;
  std::string token;
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kDigits[random() % 16];
  return token;
}

// Waits until standard input closes or SIGTERM/SIGINT comes.
void wait_for_the_end(int signal_fd) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  char buffer[256];
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return;  // closed (or unreadable): the harness is gone
    }
  }
}

int serve(const BridgeOptions& options, int signal_fd) {
  lvkw_test::use_home(options.home);
  if (auto approved = lvkw_test::approve_stored_hosts(); !approved) {
    std::fprintf(stderr, "lvkw_testbridge: %s\n", approved.error().c_str());
    return 1;
  }
  auto fetcher = lvkw_test::WorldFetcher::open(options.world);
  if (!fetcher) {
    std::fprintf(stderr, "lvkw_testbridge: %s\n", fetcher.error().c_str());
    return 1;
  }

  lvkw_bridge::Channels channels;
  lvkw_bridge::UiThread ui;
  lvkw_bridge::BridgeHost host(channels, ui);
  lvkw_app::Services services;
  services.catalog_fetcher = [f = *fetcher](std::string_view) { return f; };
  services.download_fetcher = [f = *fetcher](std::string_view) { return f; };
  services.apply_update = [&host](lvkw_core::selfupdate::InstallKind kind, const std::filesystem::path& target,
                                  const std::filesystem::path& file) -> lvkw_core::Result<void> {
    host.record_update(lvkw_core::selfupdate::label(kind), target, file);
    return {};
  };
  lvkw_app::Shared shared;
  auto commands = std::make_unique<lvkw_app::Commands>(shared, host, std::move(services));
  commands->app().set(host);

  const std::string token = new_token();
  lvkw_bridge::BridgeServer server(*commands, host, ui, channels, *fetcher, token);
  const int port = server.start(options.port);
  if (port < 0) {
    std::fprintf(stderr, "lvkw_testbridge: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  std::cout << lvkw_core::util::json::compact(Json{{"port", port}, {"token", token}, {"home", options.home.string()}})
            << '\n'
            << std::flush;
  wait_for_the_end(signal_fd);

  // Open every hold and end every pause first: a request may be waiting for
  // a command that waits at one, and the server joins its requests. Then
  // stop the interface thread (queued work dropped) and let the running
  // commands finish.
  host.stop();
  (*fetcher)->stop();
  server.stop();
  ui.stop();
  commands.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only the main thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  const auto options = read_bridge_options(argc, argv, status);
  if (!options) return status;

  lvkw_test::WorldFiles files;
  if (options->prepare) {
    auto prepared = lvkw_test::prepare_world_home(options->world, options->home, std::cerr);
    if (!prepared) {
      std::fprintf(stderr, "lvkw_testbridge: %s\n", prepared.error().c_str());
      return 1;
    }
    return 0;
  }
  status = serve(*options, signal_fd);
  ::close(signal_fd);
  return status;
}
