#include "tests/support/no_descriptors.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/error.hpp"

namespace lvkw_test {

bool holds_without_descriptors(const std::function<void()>& call, const std::function<bool()>& verdict) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The sanitizer's type check of a virtual call reads the object's type
    // through a pipe the first time it meets that type; with the table full
    // it would report a sound object as broken. An error's text meets the
    // formatting buffer's type here, while descriptors are left.
    (void)lvkw_core::Error::io_errno("/", EMFILE).message();
    struct rlimit lim {};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> fillers;
    fillers.reserve(lim.rlim_cur);
    for (int fd; (fd = ::dup(2)) >= 0;) fillers.push_back(fd);
    call();
    for (int fd : fillers) ::close(fd);
    ::_exit(verdict() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool holds_without_descriptors(const std::function<bool()>& check) {
  bool held = false;
  return holds_without_descriptors([&] { held = check(); }, [&] { return held; });
}

}  // namespace lvkw_test
