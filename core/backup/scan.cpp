#include "core/backup/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

DirPtr open_dir(const fs::path& dir, bool follow) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return {nullptr, &::closedir};
  DIR* d = ::fdopendir(fd);
  if (!d) ::close(fd);
  return {d, &::closedir};
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<fs::path> exclusion(const fs::path& resource_dir, const fs::path& root) {
  std::error_code ec1, ec2;
  const fs::path res = fs::canonical(resource_dir, ec1);
  const fs::path bak = fs::canonical(root, ec2);
  if (ec1 || ec2) return std::nullopt;
  auto r = res.begin();
  auto b = bak.begin();
  for (; r != res.end(); ++r, ++b) {
    if (b == bak.end() || *r != *b) return std::nullopt;
  }
  if (b == bak.end()) return std::nullopt;  // the resource folder itself: nothing to leave out
  fs::path out = resource_dir;
  for (; b != bak.end(); ++b) out /= *b;
  return out;
}

Scan scan(const fs::path& resource_dir, const std::optional<fs::path>& excluded) {
  Scan out;
  std::vector<std::pair<fs::path, std::string>> stack{{resource_dir, std::string()}};
  while (!stack.empty()) {
    auto [folder, folder_rel] = std::move(stack.back());
    stack.pop_back();
    const bool top = folder_rel.empty();
    DirPtr dir = open_dir(folder, top);
    if (!dir) {
      ++out.skipped;
      continue;
    }
    while (const dirent* d = ::readdir(dir.get())) {
      const std::string_view raw = d->d_name;
      if (raw == "." || raw == "..") continue;
      std::string name = util::utf8::lossy(raw);
      // The application's own folder at the top of the resource folder.
      if (top && name.size() == 16 && util::text_case::iequals_ascii(name, "LV-Kestrelwarden")) continue;
      struct stat st {};
      const bool have = ::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (have && S_ISLNK(st.st_mode)) continue;
      fs::path path = folder / std::string(raw);
      if (excluded && path == *excluded) continue;
      if (!have) {
        ++out.skipped;
        continue;
      }
      std::string rel = top ? std::move(name) : folder_rel + "/" + name;
      if (S_ISREG(st.st_mode)) {
        if (ends_with(raw, ".part")) continue;
        out.entries.push_back({std::move(path), std::move(rel), static_cast<std::uint64_t>(st.st_size)});
      } else if (S_ISDIR(st.st_mode)) {
        stack.emplace_back(std::move(path), std::move(rel));
      }
    }
  }
  std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return out;
}

}  // namespace lvkw_core::backup
