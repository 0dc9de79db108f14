#include "core/reaper_install/children.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/reaper_install/folders.hpp"

namespace lvkw_core::reaper_install {
namespace {

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Kills the child and reaps it. When it cannot be killed, waits for its own
// end and answers its status.
std::optional<Result<int>> stop(pid_t child, const ChildWait& how) {
  const int err = how.kill ? how.kill(child, SIGKILL) : (::kill(child, SIGKILL) == 0 ? 0 : errno);
  if (err == 0) {
    (void)util::child::wait_for(child);
    return std::nullopt;
  }
  std::fprintf(stderr, "lvkw: could not stop %.*s (pid %d): %s; waiting for it to finish\n",
               static_cast<int>(how.name.size()), how.name.data(), static_cast<int>(child), os_text(err).c_str());
  const auto status = util::child::wait_for(child);
  if (!status) return Result<int>(std::unexpected(Error::other(fmt::format("{}: {}", how.name, os_text(status.error())))));
  return Result<int>(*status);
}

}  // namespace

Result<int> wait_child(pid_t child, const ChildWait& how) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto ended = util::child::try_wait(child);
    if (!ended) return std::unexpected(Error::other(fmt::format("{}: {}", how.name, os_text(ended.error()))));
    if (*ended) return **ended;
    if (how.cancel && how.cancel->load()) {
      if (auto real = stop(child, how)) return *real;
      return std::unexpected(Error::cancelled(fmt::format("{} stopped", how.name)));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() > how.limit_s) {
      if (auto real = stop(child, how)) return *real;
      return std::unexpected(Error::other(fmt::format("{} did not finish within {} s", how.name, how.limit_s)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<void> run_with_timeout(const util::child::Command& command, const ChildWait& how) {
  const auto pid = util::child::spawn(command);
  if (!pid) return std::unexpected(Error::other(fmt::format("{}: {}", how.name, os_text(pid.error()))));
  const auto status = wait_child(*pid, how);
  if (!status) return std::unexpected(status.error());
  if (!succeeded(*status)) {
    return std::unexpected(Error::other(fmt::format("{} failed ({})", how.name, util::child::status_text(*status))));
  }
  return {};
}

void integrate_desktop(const std::filesystem::path& target, int limit_s) {
  const auto script = target / "install-reaper.sh";
  if (!regular_file(script)) return;
  const auto r = run_with_timeout({.program = script.native(), .args = {"--integrate-user-desktop"}},
                                  {.limit_s = limit_s, .name = "install-reaper.sh --integrate-user-desktop"});
  if (!r) std::fprintf(stderr, "%s\n", r.error().message().c_str());
}

}  // namespace lvkw_core::reaper_install
