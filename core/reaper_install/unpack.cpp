#include "core/reaper_install/unpack.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/paths.hpp"
#include "core/util/tar_xz.hpp"

namespace lvkw_core::reaper_install {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kPrefix = "reaper_linux_";
}

Result<fs::path> linux_unpack(const fs::path& archive, const fs::path& dest, std::uint64_t max_unpacked) {
  auto names = util::tar_xz::unpack(archive, dest, {.max_written = max_unpacked});
  if (!names) return std::unexpected(names.error());
  const auto root = linux_payload_root(*names);
  if (!root) return std::unexpected(Error::parse("tar.xz", std::string("no reaper_linux_*/REAPER payload")));
  auto payload = paths::safe_join(dest, *root);
  if (!payload) return std::unexpected(Error::other("unsafe payload root: " + *root));
  if (auto s = strip_special_modes(*payload); !s) return std::unexpected(s.error());
  return *payload;
}

std::optional<std::string> linux_payload_root(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string_view> comps;
    std::string_view rest = text;
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view c = rest.substr(0, slash);
      if (!c.empty() && c != ".") comps.push_back(c);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
      if (comps[i].size() > kPrefix.size() && comps[i].starts_with(kPrefix) && comps[i + 1] == "REAPER") {
        std::string root;
        for (std::size_t j = 0; j <= i + 1; ++j) {
          if (j > 0) root += '/';
          root += comps[j];
        }
        return root;
      }
    }
  }
  return std::nullopt;
}

Result<void> strip_special_modes(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(Error::io(dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return std::unexpected(Error::io_errno(entry, errno));
    if (S_ISLNK(st.st_mode)) continue;
    if ((st.st_mode & 07000) != 0 && ::chmod(entry.c_str(), st.st_mode & 0777) != 0) {
      return std::unexpected(Error::io_errno(entry, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto r = strip_special_modes(entry); !r) return r;
    }
  }
  if (ec) return std::unexpected(Error::io(dir, ec));
  return {};
}

}  // namespace lvkw_core::reaper_install
