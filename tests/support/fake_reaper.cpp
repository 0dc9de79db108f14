/*
 * Lays out a program folder and a resource folder on disk and hands back their paths.
 * make_fake_reaper settles first whether the installation is portable, because both the reaper.ini
 * it writes and the choice of resource folder depend on it. Its files go through write_file, as
 * those of add_resource do, and the error codes of folder creation become exceptions that name the
 * path.
 */
#include "tests/support/fake_reaper.hpp"

#include <fstream>
#include <stdexcept>

#include "core/paths.hpp"

namespace lvkw_test {
namespace fs = std::filesystem;

fs::path write_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed before the stream is tested, because closing flushes the buffer and a full disk may
  // show only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

fs::path FakeReaper::add_resource(const fs::path& rel, std::string_view content) const {
  return write_file(resource_dir / rel, content);
}

FakeReaper make_fake_reaper(const fs::path& program_dir, const FakeReaperSpec& spec) {
  FakeReaper r;
  r.program_dir = program_dir;
  r.executable = program_dir / "reaper";
  r.portable = spec.portable || spec.reaper_ini.has_value();

  write_file(r.executable, "#!/bin/sh\nexit 0\n");
  // Replaces the whole mode with 0755, since a newly written file has no execute bit.
  fs::permissions(r.executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  if (r.portable) write_file(program_dir / "reaper.ini", spec.reaper_ini.value_or("[REAPER]\n"));
  if (spec.whatsnew) write_file(program_dir / "whatsnew.txt", *spec.whatsnew);

  // Portable wins: a resource_dir given in the same spec is then ignored.
  if (r.portable) {
    r.resource_dir = program_dir;
  } else if (spec.resource_dir) {
    r.resource_dir = *spec.resource_dir;
  } else {
    auto dflt = lvkw_core::paths::default_resource_dir(lvkw_core::model::kHostPlatform);
    if (!dflt) throw std::runtime_error("no default resource folder: set HOME (use a TempDir)");
    r.resource_dir = *dflt;
  }
  for (const char* sub : {"Scripts", "Effects", "UserPlugins"}) {
    std::error_code ec;
    fs::create_directories(r.resource_dir / sub, ec);
    if (ec) throw std::runtime_error("cannot create " + (r.resource_dir / sub).string() + ": " + ec.message());
  }
  return r;
}

}  // namespace lvkw_test
