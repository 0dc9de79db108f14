/*
 * Copies a folder tree by recursion, choosing the treatment of each entry by its own type. The
 * first failure stops the walk and comes back as a text naming the path; what was copied until
 * then stays in the target.
 */
#include "tests/support/home_copy.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

namespace lvkw_test {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> copy_failed(const fs::path& p, std::string_view what, std::error_code ec = {}) {
  return std::unexpected(ec ? fmt::format("copy home: {}: {}: {}", p.string(), what, ec.message())
                            : fmt::format("copy home: {}: {}", p.string(), what));
}

std::expected<void, std::string> copy_home_entry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  // lstat describes a link itself, where stat would describe its target and fail on a dangling
  // one.
  if (::lstat(from.c_str(), &st) != 0) {
    return copy_failed(from, "cannot read", std::error_code(errno, std::generic_category()));
  }
  const auto mode = static_cast<fs::perms>(st.st_mode & 07777);
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) {
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) return copy_failed(from, "cannot read the link", ec);
    // create_symlink fails when the name is taken, so an earlier file or link goes first. An error
    // of the removal is overwritten by the next call, which then fails itself if the name is still
    // there.
    fs::remove(to, ec);
    fs::create_symlink(target, to, ec);
    if (ec) return copy_failed(to, "cannot make the link", ec);
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    // A folder that already exists is no error here, so trees merge.
    fs::create_directory(to, ec);
    if (ec) return copy_failed(to, "cannot make the folder", ec);
    // A failed open or increment sets `ec` and ends the loop; the test after it tells that from a
    // finished listing.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto copied = copy_home_entry(it->path(), to / it->path().filename()); !copied) return copied;
    }
    if (ec) return copy_failed(from, "cannot list", ec);
    // Last, so that a read-only folder is filled first.
    fs::permissions(to, mode, ec);
    if (ec) return copy_failed(to, "cannot set the mode", ec);
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return copy_failed(to, "cannot copy", ec);
    fs::permissions(to, mode, ec);
    if (ec) return copy_failed(to, "cannot set the mode", ec);
    return {};
  }
  return copy_failed(from, "neither a folder, a file nor a link");
}

}  // namespace

std::expected<void, std::string> copy_home(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused as the root, as is a
  // missing path.
  if (!fs::is_directory(fs::symlink_status(from, ec))) return copy_failed(from, "not a folder");
  return copy_home_entry(from, to);
}

}  // namespace lvkw_test
