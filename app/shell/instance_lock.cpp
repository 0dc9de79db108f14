/*
 * Creates the folder, opens the lock file and tries an exclusive flock without waiting, turning
 * each way it can end into an outcome.
 */
#include "app/shell/instance_lock.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lvkw_app::shell {

InstanceLock take_instance_lock(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {LockOutcome::Failed, "cannot create " + dir.string() + ": " + ec.message()};
  const auto path = dir / "instance.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {LockOutcome::Failed, "cannot open " + path.string() + ": " + std::strerror(errno)};
  int rc = 0;
  // A signal can interrupt the call; only then is it tried again.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {LockOutcome::Held, {}};
  // Kept before close, which may change errno; both the Busy test and the text need it.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return {LockOutcome::Busy, {}};
  return {LockOutcome::Failed, "cannot lock " + path.string() + ": " + std::strerror(err)};
}

}  // namespace lvkw_app::shell
