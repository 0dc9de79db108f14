#include "core/backup/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/backup/manifest.hpp"
#include "core/backup/names.hpp"
#include "core/backup/register.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

std::vector<BackupInfo> list(const fs::path& root, const fs::path& register_path, std::string_view install_id) {
  const Register reg = reg_load(register_path);
  std::vector<BackupInfo> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), &::closedir);
  if (!dir) return out;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!plain_name(util::utf8::lossy(raw))) continue;
    const fs::path path = root / std::string(raw);
    auto manifest = read_manifest(path);
    if (!manifest || manifest->install_id != install_id) continue;
    out.push_back(info_of(path, *manifest, reg));
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.id > b.id;
  });
  return out;
}

Result<void> delete_(const fs::path& root, const fs::path& register_path, std::string_view name) {
  if (!plain_name(name)) return std::unexpected(Error::unsupported("invalid backup name"));
  const fs::path path = root / std::string(name);
  if (!read_manifest(path)) return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  if (::unlink(path.c_str()) != 0) return std::unexpected(Error::io_errno(path, errno));
  return reg_update(register_path, [&](Register& reg) { return reg.erase(reg_key(path)) != 0; });
}

}  // namespace lvkw_core::backup
