#include "core/reaper_install/unpack.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/tar_xz.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::reaper_install {
namespace {

namespace fs = std::filesystem;
using lvkw_test::make_tar_xz;
using lvkw_test::mode_bits;
using lvkw_test::read_file;
using lvkw_test::tar_dir;
using lvkw_test::tar_file;
using lvkw_test::tar_symlink;
using lvkw_test::TempDir;

TEST(LinuxPayloadRootTest, FirstQualifyingNameDecides) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> root;
  };
  const std::vector<Case> cases = {
      {{"reaper_linux_x86_64/", "reaper_linux_x86_64/REAPER/"}, "reaper_linux_x86_64/REAPER"},
      {{"./reaper_linux_x86_64/REAPER/reaper"}, "reaper_linux_x86_64/REAPER"},
      {{"reaper_linux_x86_64//./REAPER"}, "reaper_linux_x86_64/REAPER"},
      {{"reaper_linux_/REAPER/reaper"}, std::nullopt},  // 13 characters: too short
      {{"reaper_linux_a/REAPER/reaper"}, "reaper_linux_a/REAPER"},
      {{"top/reaper_linux_aarch64/REAPER/x"}, "top/reaper_linux_aarch64/REAPER"},
      {{"top\\reaper_linux_armv7l\\REAPER\\x"}, "top/reaper_linux_armv7l/REAPER"},
      {{"reaper_linux_b/other", "reaper_linux_a/REAPER/x", "reaper_linux_c/REAPER/y"}, "reaper_linux_a/REAPER"},
      {{"reaper_linux_x86_64/REAPERx/reaper", "reaper_linux_x86_64/reaper"}, std::nullopt},
      {{"REAPER/reaper_linux_x86_64"}, std::nullopt},
      {{"Reaper_linux_x86_64/REAPER"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linux_payload_root(c.names), c.root) << (c.names.empty() ? "(none)" : c.names.front());
  }
}

TEST(LinuxUnpackTest, UnpacksAndClearsSpecialModesBelowThePayload) {
  TempDir tmp;
  const auto archive = make_tar_xz(tmp / "reaper.tar.xz", {
      tar_dir("reaper_linux_x86_64/"),
      tar_dir("reaper_linux_x86_64/REAPER/", 02755),
      tar_file("reaper_linux_x86_64/REAPER/reaper", "ELF", 04755),
      tar_dir("reaper_linux_x86_64/REAPER/Plugins/", 02775),
      tar_file("reaper_linux_x86_64/REAPER/Plugins/x.so", "so", 06711),
      tar_dir("reaper_linux_x86_64/REAPER/tmp/", 01777),
      tar_symlink("reaper_linux_x86_64/REAPER/lib", "Plugins/x.so"),
      tar_file("/etc/lvkw-test-x", "dropped root"),
      tar_file("reaper_linux_x86_64/setuid-outside", "x", 04755),
  });
  const fs::path dest = tmp / "work";
  const auto payload = linux_unpack(archive, dest);
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  EXPECT_EQ(*payload, dest / "reaper_linux_x86_64/REAPER");
  EXPECT_EQ(mode_bits(*payload / "reaper"), 0755u);
  EXPECT_EQ(mode_bits(*payload / "Plugins"), 0775u);
  EXPECT_EQ(mode_bits(*payload / "Plugins/x.so"), 0711u);
  EXPECT_EQ(mode_bits(*payload / "tmp"), 0777u);
  EXPECT_TRUE(fs::is_symlink(*payload / "lib"));
  EXPECT_EQ(read_file(dest / "etc/lvkw-test-x"), "dropped root");
  EXPECT_FALSE(fs::exists("/etc/lvkw-test-x"));
}

TEST(LinuxUnpackTest, FailuresAfterOrDuringUnpacking) {
  TempDir tmp;
  struct Case {
    std::string label;
    std::vector<lvkw_test::TarEntry> entries;
    std::uint64_t cap;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no payload", {tar_file("reaper_linux_x86_64/reaper", "x")}, kMaxUnpacked,
       "parse tar.xz: no reaper_linux_*/REAPER payload"},
      {"over the cap", {tar_file("reaper_linux_x86_64/REAPER/reaper", std::string(101, 'x'))}, 100,
       "unsupported: archive too large"},
      {"link out", {tar_symlink("reaper_linux_x86_64/REAPER", "../../x")}, kMaxUnpacked,
       "unsafe tar entry (link target): reaper_linux_x86_64/REAPER -> ../../x"},
  };
  for (const Case& c : cases) {
    const fs::path dest = tmp / c.label;
    const auto r = linux_unpack(make_tar_xz(tmp / (c.label + ".tar.xz"), c.entries), dest, c.cap);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().message(), c.message) << c.label;
  }
  // Everything was unpacked before the layout was found missing.
  EXPECT_EQ(read_file(tmp / "no payload/reaper_linux_x86_64/reaper"), "x");
}

TEST(StripSpecialModesTest, LeavesTheFolderItselfAndLinksAlone) {
  TempDir tmp;
  const fs::path dir = tmp / "dir";
  fs::create_directories(dir / "sub");
  tmp.write("dir/sub/f", "x");
  ::chmod(dir.c_str(), 01777);
  ::chmod((dir / "sub").c_str(), 02750);
  ::chmod((dir / "sub/f").c_str(), 04700);
  fs::create_symlink("sub/f", dir / "link");
  ASSERT_TRUE(strip_special_modes(dir).has_value());
  EXPECT_EQ(mode_bits(dir), 01777u);
  EXPECT_EQ(mode_bits(dir / "sub"), 0750u);
  EXPECT_EQ(mode_bits(dir / "sub/f"), 0700u);
  const auto missing = strip_special_modes(tmp / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_EQ(missing.error().text(), (tmp / "missing").string());
}

}  // namespace
}  // namespace lvkw_core::reaper_install
