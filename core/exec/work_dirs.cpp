#include "core/exec/work_dirs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "core/util/dir_tree.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using util::UniqueFd;

namespace {

Result<UniqueFd> io_error(const fs::path& path, int err) { return std::unexpected(Error::io_errno(path, err)); }

// The folder `name` inside the folder open as `at` (its path `path`), never
// through a link; made first when `create`. Missing and not `create`: a
// descriptor that is not open.
Result<UniqueFd> open_folder_at(int at, const std::string& name, const fs::path& path, bool create) {
  if (create && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return io_error(path, errno);
  UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  int err = errno;
  if (err == ENOENT && !create) return UniqueFd();
  // With O_DIRECTORY a link fails as "not a directory": name it for what it is.
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    err = ELOOP;
  }
  return io_error(path, err);
}

// The application folder of the installation; created when `create`, and
// the resource folder with it only with ResourceFolder::Create. Missing and
// nothing to be made: a descriptor that is not open.
Result<UniqueFd> open_app(const fs::path& resource_dir, bool create, ResourceFolder resource) {
  if (resource == ResourceFolder::Create) {
    if (auto made = mkdirs(resource_dir); !made) return std::unexpected(std::move(made.error()));
  }
  UniqueFd res(::open(resource_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!res) {
    if (errno == ENOENT && !create) return UniqueFd();
    return io_error(resource_dir, errno);
  }
  return open_folder_at(res.get(), std::string(kAppDirName), app_dir(resource_dir), create);
}

Result<UniqueFd> take_lock(int app_fd, const fs::path& app_path) {
  const fs::path path = app_path / kLockFileName;
  // O_NONBLOCK: a FIFO in its place must not hold the run up.
  UniqueFd fd(::openat(app_fd, std::string(kLockFileName).c_str(),
                       O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!fd) return io_error(path, errno);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(Error::other("another change is being applied to this installation"));
    }
    return io_error(path, errno);
  }
}

}  // namespace

Result<WorkDirs> WorkDirs::open(const fs::path& resource_dir, MissingRoots missing, ResourceFolder resource) {
  auto app = open_app(resource_dir, true, resource);
  if (!app) return std::unexpected(std::move(app.error()));
  const fs::path app_path = app_dir(resource_dir);
  WorkDirs dirs;
  auto lock = take_lock(app->get(), app_path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  dirs.lock_ = std::move(*lock);

  // Every root is checked before a missing one is made: a refusal leaves
  // nothing behind.
  const std::array<std::string_view, 3> names = {kStageDirName, kBackupDirName, kJournalDirName};
  std::array<UniqueFd, 3> roots;
  for (const bool create : {false, true}) {
    if (create && missing == MissingRoots::Leave) break;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (roots[i]) continue;
      auto root = open_folder_at(app->get(), std::string(names[i]), app_path / names[i], create);
      if (!root) return std::unexpected(std::move(root.error()));
      roots[i] = std::move(*root);
    }
  }
  dirs.stage_ = std::move(roots[0]);
  dirs.stage_path_ = app_path / kStageDirName;
  return dirs;
}

Result<fs::path> WorkDirs::make_stage(std::string_view run_id) const {
  const fs::path path = stage_path_ / run_id;
  if (!stage_) return std::unexpected(Error::io_errno(path, ENOENT));
  auto made = open_folder_at(stage_.get(), std::string(run_id), path, true);
  if (!made) return std::unexpected(std::move(made.error()));
  return path;
}

void WorkDirs::remove_stage(std::string_view run_id) const {
  if (stage_) (void)util::remove_tree_at(stage_.get(), std::string(run_id), stage_path_);
}

void WorkDirs::remove_stale_stages(std::string_view current) const {
  if (!stage_) return;
  const auto names = util::names_at(stage_.get());
  if (!names) return;
  for (const std::string& name : *names) {
    if (name != current && is_run_id(name)) (void)util::remove_tree_at(stage_.get(), name, stage_path_);
  }
}

Result<UniqueFd> take_run_lock(const fs::path& resource_dir) {
  const auto read_only = [](const Error& e) {
    const int err = e.os_error().value();
    return e.kind() == Error::Kind::Io && (err == EACCES || err == EROFS || err == EPERM);
  };
  UniqueFd res(::open(resource_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!res) {
    if (errno == ENOENT || errno == ENOTDIR) return UniqueFd();
    return io_error(resource_dir, errno);
  }
  const fs::path app_path = app_dir(resource_dir);
  auto app = open_folder_at(res.get(), std::string(kAppDirName), app_path, true);
  if (!app) {
    if (read_only(app.error())) return UniqueFd();
    return app;
  }
  auto lock = take_lock(app->get(), app_path);
  if (!lock && read_only(lock.error())) return UniqueFd();
  return lock;
}

Result<UniqueFd> open_work_root(const fs::path& resource_dir, std::string_view name) {
  auto app = open_app(resource_dir, false, ResourceFolder::MustExist);
  if (!app || !*app) return app;
  return open_folder_at(app->get(), std::string(name), app_dir(resource_dir) / name, false);
}

std::vector<std::string> run_folders(int root_fd) {
  std::vector<std::string> out;
  const auto names = util::names_at(root_fd);
  if (!names) return out;
  for (const std::string& name : *names) {
    struct stat st {};
    if (!is_run_id(name) || ::fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) out.push_back(name);
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

}  // namespace lvkw_core::exec
