// install_linux:
//  1. The target is made plain (usable_target); a portable one is filled in
//     place. A standard one that exists must be a REAPER folder, empty, or the
//     half of an interrupted swap whose <target>.lvkw-old holds REAPER; a
//     protected folder only when REAPER is in it, and then in place.
//  2. The privileged way is taken when the user cannot write the target (or,
//     for a swap, its parent); otherwise the direct way.
//  3. The archive is unpacked into a private work folder, the payload copied
//     (into the folder, or by a swap through <target>.lvkw-old), the work
//     folder removed, and a standard installation integrated into the
//     desktop.
#include "core/reaper_install/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/util/child.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::reaper_install {
namespace fs = std::filesystem;
using model::path_text;

namespace {

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A folder with no entry at all; none when it cannot be listed.
std::optional<bool> empty_dir(const fs::path& p) {
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) return std::nullopt;
  return it == fs::directory_iterator();
}

// Creates an empty file unless something of that name exists (never through a link).
Result<void> ensure_empty_file(const fs::path& p) {
  util::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd && errno != EEXIST) return std::unexpected(Error::io_errno(p, errno));
  return {};
}

// Flushes the file system that holds `dir`.
Result<void> flush_fs(const fs::path& dir) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::syncfs(fd.get()) != 0) return std::unexpected(Error::io_errno(dir, errno));
  return {};
}

// The first path below `target` that a copy of `payload` would write and
// that is, or passes through, a symbolic link. Links in the payload are
// copied as links, so they are not entered.
std::optional<std::string> link_below(const fs::path& target, const fs::path& payload, const fs::path& rel = {}) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(payload / rel, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    const fs::path r = rel / name;
    if (paths::has_link_component(target, target / r)) return path_text(r);
    if (fs::is_directory(fs::symlink_status(payload / r, ec))) {
      if (auto found = link_below(target, payload, r)) return found;
    }
  }
  return std::nullopt;
}

// A <target>.lvkw-old left by an interrupted swap. Without a REAPER program
// in the target, the target is our partial copy: it goes and the old folder
// comes back. Otherwise the old folder is kept under another name.
Result<void> recover_sibling(const fs::path& target, const fs::path& old) {
  if (!exists_nofollow(old)) return {};
  if (!regular_file(target / "reaper")) {
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) return std::unexpected(Error::io(target, ec));
    if (::rename(old.c_str(), target.c_str()) != 0) return std::unexpected(Error::io_errno(target, errno));
    return {};
  }
  const fs::path aside(old.native() + fmt::format("-{}", ::getpid()));
  if (::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(Error::io_errno(errno == EEXIST ? aside : old, errno));
  }
  std::fprintf(stderr, "lvkw: %s was left by an earlier installation; kept it as %s\n", path_text(old).c_str(),
               path_text(aside).c_str());
  return {};
}

Result<Installed> swap_in(const fs::path& payload, const fs::path& target, bool keep_old, const CopiedFn& copied) {
  const fs::path old = sibling_suffixed(target);
  if (auto r = recover_sibling(target, old); !r) return std::unexpected(std::move(r.error()));
  const bool existed = exists_nofollow(target);
  if (existed && ::rename(target.c_str(), old.c_str()) != 0) {
    return std::unexpected(Error::io_errno(target, errno));
  }
  Result<void> result = copy_dir_contents(payload, target, copied);
  if (result && existed && !exists_nofollow(target / "reaper.ini") && regular_file(old / "reaper.ini")) {
    result = copy_new_file(old / "reaper.ini", target / "reaper.ini");
  }
  // The new copy is on disk before the old one may go.
  if (result && existed) result = flush_fs(target);
  if (auto finished = finish_swap(target, old, existed, std::move(result), keep_old); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  if (existed && keep_old) return Installed{old};
  return Installed{};
}

// A copy into an existing folder would follow a link standing where the
// payload writes (a folder or file linked elsewhere by the user) and write
// outside the folder, where neither the snapshot nor undo sees it.
Result<void> refuse_links(const fs::path& payload, const fs::path& target, std::string_view why) {
  if (!exists_nofollow(target)) return {};
  if (auto rel = link_below(target, payload)) {
    return std::unexpected(Error::unsupported(
        fmt::format("{} holds a symbolic link at {}; {}", path_text(target), *rel, why)));
  }
  return {};
}

Result<Installed> direct_copy(const fs::path& payload, const fs::path& target, bool portable, bool keep_in_place,
                              const InstallOptions& options) {
  if (!keep_in_place) return swap_in(payload, target, options.keep_old, options.seams.copied);
  if (auto r = refuse_links(payload, target, "not copying REAPER through it"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  Result<void> copied = copy_dir_contents(payload, target, options.seams.copied);
  if (copied && portable) copied = ensure_empty_file(target / "reaper.ini");
  if (!copied) return std::unexpected(std::move(copied.error()));
  return Installed{};
}

Result<void> privileged_copy(const fs::path& payload, const fs::path& target, bool portable, bool keep_in_place,
                             const InstallOptions& options) {
  const std::string mode = portable ? "1" : keep_in_place ? "2" : "0";
  // As root, cp -R would write through a link it finds in the target.
  if (mode != "0") {
    if (auto r = refuse_links(payload, target, "not copying there with administrator rights"); !r) return r;
  }
  const auto pid = util::child::spawn({.program = options.seams.launcher,
                                       .args = {"/bin/sh", "-c", std::string(kPrivilegedScript), "lvkw",
                                                payload.native(), target.native(), mode}});
  if (!pid) {
    return std::unexpected(Error::other(fmt::format(
        "{} needs administrator rights and `pkexec` could not be started ({}). Install polkit, or choose a folder "
        "you own (for example ~/REAPER) or a portable install.",
        path_text(target), std::error_code(pid.error(), std::generic_category()).message())));
  }
  const auto status = wait_child(*pid, {.limit_s = options.seams.privileged_limit_s,
                                        .name = "pkexec",
                                        .cancel = options.cancel,
                                        .kill = options.seams.kill});
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) {
    const int code = WEXITSTATUS(*status);
    if (code == 0) return {};
    if (code == 126 || code == 127) {
      return std::unexpected(Error::other(fmt::format(
          "Administrator permission for {} was not granted. Confirm the password prompt, or choose a folder you own "
          "(for example ~/REAPER) or a portable install.",
          path_text(target))));
    }
  }
  return std::unexpected(Error::other(
      fmt::format("copying REAPER to {} failed ({})", path_text(target), util::child::status_text(*status))));
}

}  // namespace

Result<void> finish_swap(const fs::path& target, const fs::path& old, bool existed, Result<void> result,
                         bool keep_old) {
  std::error_code ec;
  if (!existed) {
    if (!result) fs::remove_all(target, ec);
    return result;
  }
  if (result) {
    if (!keep_old) fs::remove_all(old, ec);
    return result;
  }
  fs::remove_all(target, ec);
  ::rename(old.c_str(), target.c_str());
  return result;
}

Result<Installed> install_linux(const fs::path& archive, const fs::path& target_in, bool portable,
                                const InstallOptions& options) {
  const auto target_ok = usable_target(target_in);
  if (!target_ok) return std::unexpected(target_ok.error());
  const fs::path& target = *target_ok;
  const auto unwritable = [&](const fs::path& p) {
    return options.seams.dir_unwritable ? options.seams.dir_unwritable(p) : dir_unwritable(p);
  };

  bool keep_in_place = portable;
  bool privileged = false;
  struct stat st {};
  if (!portable && ::stat(target.c_str(), &st) == 0) {
    const bool has_program = regular_file(target / "reaper");
    const bool usable = has_program || empty_dir(target).value_or(false) ||
                        regular_file(sibling_suffixed(target) / "reaper");
    if (is_protected_dir(target)) {
      if (!has_program) {
        return std::unexpected(Error::unsupported(
            path_text(target) +
            " is a system or personal folder without a REAPER installation. Choose an empty folder such as "
            "~/opt/REAPER."));
      }
      keep_in_place = true;
    } else if (!usable) {
      return std::unexpected(Error::unsupported(
          path_text(target) +
          " is not empty and holds no REAPER installation. Choose an empty folder or a portable install, so that "
          "nothing else is replaced."));
    }
    // A swap renames the target inside its parent; filling it in place does not.
    if (!keep_in_place && target.has_relative_path() && unwritable(target.parent_path())) privileged = true;
  }
  if (!privileged && unwritable(target)) privileged = true;

  const auto work = private_work_dir();
  if (!work) return std::unexpected(work.error());
  Result<Installed> result;
  if (auto payload = linux_unpack(archive, *work, options.seams.max_unpacked); !payload) {
    result = std::unexpected(payload.error());
  } else if (privileged) {
    if (auto copied = privileged_copy(*payload, target, portable, keep_in_place, options); !copied) {
      result = std::unexpected(std::move(copied.error()));
    }
  } else {
    result = direct_copy(*payload, target, portable, keep_in_place, options);
  }
  std::error_code ec;
  fs::remove_all(*work, ec);
  if (result && !portable) integrate_desktop(target, options.seams.desktop_limit_s);
  return result;
}

}  // namespace lvkw_core::reaper_install
