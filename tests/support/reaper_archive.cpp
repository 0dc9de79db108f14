#include "tests/support/reaper_archive.hpp"

#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {
namespace fs = std::filesystem;

fs::path reaper_archive(const fs::path& file, std::vector<TarEntry> extra) {
  const std::string root(kReaperRoot);
  std::vector<TarEntry> entries = {
      tar_dir("reaper_linux_x86_64/"),
      tar_dir(root),
      tar_file(root + "reaper", "new reaper", 0755),
      tar_file(root + "Plugins/libx.so", std::string(2000, 'x'), 0644),
      tar_file(root + "install-reaper.sh", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$HOME/desktop.log\"\n", 0755),
  };
  for (auto& e : extra) {
    e.name = root + e.name;
    entries.push_back(std::move(e));
  }
  return make_tar_xz(file, entries);
}

fs::path old_reaper(const fs::path& dir) {
  write_file(dir / "reaper", "old reaper");
  fs::permissions(dir / "reaper", fs::perms(0750));
  write_file(dir / "reaper.ini", "[REAPER]\nold=1\n");
  write_file(dir / "Plugins/old-only.so", "old plugin");
  return dir;
}

}  // namespace lvkw_test
