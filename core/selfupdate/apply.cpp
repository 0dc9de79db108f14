#include "core/selfupdate/apply.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/model.hpp"
#include "core/util/child.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::selfupdate {
namespace fs = std::filesystem;
namespace child = util::child;
using model::path_text;

namespace {

std::string os_error_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// "exit status: 4" or "signal: 9 (SIGKILL)".
std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", status);
}

Result<void> write_all(int fd, const char* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(path, errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies `file` to a fresh `stage` (a leftover of that name is unlinked,
// never followed) with mode 0755 and flushes it. Every failure names stage.
Result<void> write_stage(const fs::path& file, const fs::path& stage) {
  util::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(Error::io_errno(stage, errno));
  if (::unlink(stage.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io_errno(stage, errno));
  util::UniqueFd out(::open(stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!out) return std::unexpected(Error::io_errno(stage, errno));
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::io_errno(stage, errno));
    if (n == 0) break;
    if (auto w = write_all(out.get(), buf, static_cast<std::size_t>(n), stage); !w) return w;
  }
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) return std::unexpected(Error::io_errno(stage, errno));
  if (::close(out.release()) != 0) return std::unexpected(Error::io_errno(stage, errno));
  return {};
}

Result<void> replace_file(const fs::path& target, const fs::path& file) {
  const fs::path dir = target.parent_path();
  if (dir.empty()) return std::unexpected(Error::other("no folder for the running file"));
  std::string name = util::utf8::lossy(target.filename().native());
  if (name.empty()) name = "lvkw";
  const fs::path stage = dir / fmt::format(".{}.new", name);

  if (auto staged = write_stage(file, stage); !staged) return staged;
  if (::rename(stage.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(stage.c_str());
    return std::unexpected(Error::io_errno(target, e));
  }
  util::sync_dir(dir);

  // The shell gets the target as $0, waits for us to end and becomes the new program.
  const auto started = child::spawn_detached({.program = "sh", .args = {"-c", "sleep 1; exec \"$0\"", target.native()}});
  if (!started) return std::unexpected(Error::io_errno(target, started.error()));
  return {};
}

Result<void> open_file(const fs::path& file, const OpenerWatch& watch) {
  constexpr std::string_view kOpener = "xdg-open";
  const auto pid = child::spawn({.program = std::string(kOpener), .args = {file.native()}});
  if (!pid) {
    return std::unexpected(Error::other(fmt::format("cannot start `{}` ({}). Open the downloaded file yourself: {}",
                                                    kOpener, os_error_text(pid.error()), path_text(file))));
  }
  for (int round = 0; round < watch.rounds; ++round) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) {
      const int e = errno;
      child::reap_in_background(*pid);
      return std::unexpected(Error::other(fmt::format("`{}`: {}", kOpener, os_error_text(e))));
    }
    if (done == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return std::unexpected(
          Error::other(fmt::format("`{}` could not open the update ({}). Open the downloaded file yourself: {}",
                                   kOpener, status_text(status), path_text(file))));
    }
    std::this_thread::sleep_for(watch.interval);
  }
  // Openers may stay with the application they started; let it run.
  child::reap_in_background(*pid);
  return {};
}

}  // namespace

Result<void> verify_file(const fs::path& path, std::string_view sha256) {
  auto digest = util::hash::sha256_file(path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (util::text_case::iequals_ascii(sha256, *digest)) return {};
  return std::unexpected(Error::checksum(path_text(path), util::text_case::ascii_lower(sha256), *digest));
}

Result<void> apply(InstallKind kind, const fs::path& target, const fs::path& file) {
  return apply(kind, target, file, OpenerWatch{});
}

Result<void> apply(InstallKind kind, const fs::path& target, const fs::path& file, const OpenerWatch& watch) {
  switch (strategy(kind)) {
    case Strategy::ReplaceFile: return replace_file(target, file);
    case Strategy::OpenFile: return open_file(file, watch);
    case Strategy::RunInstaller: break;
  }
  return std::unexpected(Error::unsupported("silent installer is Windows only"));
}

void cleanup_old(const fs::path& target) {
  // No target (the running file is gone): nothing of ours to clean, and a
  // bare ".old" would name a file in the working folder.
  if (target.empty()) return;
  const fs::path old = fs::path(target.native() + ".old");
  std::error_code ec;
  if (fs::is_regular_file(old, ec)) fs::remove(old, ec);
}

}  // namespace lvkw_core::selfupdate
