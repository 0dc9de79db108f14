#include "core/util/tar_xz.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/tar_xz.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::util::tar_xz {
namespace {

namespace fs = std::filesystem;
using lvkw_test::make_tar_xz;
using lvkw_test::read_file;
using lvkw_test::tar_dir;
using lvkw_test::tar_file;
using lvkw_test::tar_symlink;
using lvkw_test::TarEntry;
using lvkw_test::TempDir;

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TarXzTest, UnpacksFilesFoldersAndLinksWithModesAndTimes) {
  TempDir tmp;
  TarEntry tool = tar_file("app/bin/tool", "#!/bin/sh\n", 04755);
  tool.mtime = 1600000000;
  TarEntry ro = tar_dir("app/ro/", 0555);
  ro.mtime = 1500000000;
  const auto archive = make_tar_xz(tmp / "a.tar.xz", {
      tar_dir("./"),
      tar_dir("app/"),
      tool,
      ro,
      tar_file("app/ro/inside.txt", "kept", 0600),
      tar_symlink("app/lib", "lib2/x"),
      tar_file("./app/./data//f.txt", "f"),
      tar_file("/abs/x", "rooted"),
      tar_file(std::string("app/raw\xff") + "name", "raw"),
      tar_file("app/back\\slash", "bs"),
  });
  const auto names = unpack(archive, tmp / "dest");
  ASSERT_TRUE(names.has_value()) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"./", "app/", "app/bin/tool", "app/ro/", "app/ro/inside.txt", "app/lib",
                                              "./app/./data//f.txt", "/abs/x", "app/raw\xEF\xBF\xBDname",
                                              "app/back/slash"}));
  const fs::path d = tmp / "dest";
  EXPECT_EQ(read_file(d / "app/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(lvkw_test::mode_bits(d / "app/bin/tool"), 0755u);  // no special bits, no umask
  EXPECT_EQ(lstat_of(d / "app/bin/tool").st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(lvkw_test::mode_bits(d / "app/ro"), 0555u);  // applied after its contents
  EXPECT_EQ(lstat_of(d / "app/ro").st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(read_file(d / "app/ro/inside.txt"), "kept");
  EXPECT_TRUE(S_ISLNK(lstat_of(d / "app/lib").st_mode));
  EXPECT_EQ(fs::read_symlink(d / "app/lib"), "lib2/x");
  EXPECT_EQ(read_file(d / "app/data/f.txt"), "f");
  EXPECT_EQ(read_file(d / "abs/x"), "rooted");  // a leading "/" is dropped
  EXPECT_EQ(read_file(d / (std::string("app/raw\xff") + "name")), "raw");  // raw bytes on disk
  EXPECT_EQ(read_file(d / "app/back\\slash"), "bs");
  ::chmod((d / "app/ro").c_str(), 0755);
}

TEST(TarXzTest, HostileEntriesAreRefusedAndNothingLandsOutside) {
  struct Case {
    std::string label;
    std::vector<TarEntry> entries;
    Error::Kind kind;
    std::string message;
  };
  TarEntry hard{.name = "h", .type = '1', .link = "/etc/passwd"};
  TarEntry fifo{.name = "p", .type = '6'};
  TarEntry device{.name = "tty", .type = '3'};
  TarEntry socket_like{.name = "blk", .type = '4'};
  const std::vector<Case> cases = {
      {"dotdot", {tar_file("../evil", "x")}, Error::Kind::Other, "unsafe tar entry: ../evil"},
      {"inner dotdot", {tar_file("a/../../evil", "x")}, Error::Kind::Other, "unsafe tar entry: a/../../evil"},
      {"link to /etc", {tar_symlink("etc", "/etc"), tar_file("etc/lvkw-test", "x")}, Error::Kind::Other,
       "unsafe tar entry (link target): etc -> /etc"},
      {"link up", {tar_symlink("up", "../x")}, Error::Kind::Other, "unsafe tar entry (link target): up -> ../x"},
      {"link up by backslash", {tar_symlink("up", "a\\..\\..\\x")}, Error::Kind::Other,
       "unsafe tar entry (link target): up -> a/../../x"},
      {"link to dot", {tar_symlink("self", ".")}, Error::Kind::Other, "unsafe tar entry (link target): self -> ."},
      {"link to dots", {tar_symlink("self", ".//./")}, Error::Kind::Other,
       "unsafe tar entry (link target): self -> .//./"},
      {"empty link", {tar_symlink("e", "")}, Error::Kind::Other, "unsafe tar entry (link target): e -> "},
      {"hard link", {hard}, Error::Kind::Other, "unsafe tar entry (hard link): h"},
      {"fifo", {fifo}, Error::Kind::Other, "unsafe tar entry (special file): p"},
      {"char device", {device}, Error::Kind::Other, "unsafe tar entry (special file): tty"},
      {"block device", {socket_like}, Error::Kind::Other, "unsafe tar entry (special file): blk"},
      {"through own link", {tar_dir("sub/"), tar_symlink("l", "sub"), tar_file("l/f", "x")}, Error::Kind::Other,
       "unsafe tar entry: l/f"},
      {"through own link, deeper", {tar_dir("sub/"), tar_symlink("l", "sub"), tar_file("l/deep/f", "x")},
       Error::Kind::Other, "unsafe tar entry: l/deep/f"},
      {"through old link", {tar_file("out/f", "x")}, Error::Kind::Other, "unsafe tar entry: out/f"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path dest = tmp / "dest";
    fs::create_directories(tmp / "outside");
    fs::create_directories(dest);
    fs::create_directory_symlink(tmp / "outside", dest / "out");  // a link left in the folder before
    const auto r = unpack(make_tar_xz(tmp / "h.tar.xz", c.entries), dest);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind(), c.kind) << c.label;
    EXPECT_EQ(r.error().message(), c.message) << c.label;
    EXPECT_TRUE(fs::is_empty(tmp / "outside")) << c.label;
    EXPECT_FALSE(fs::exists(tmp / "evil")) << c.label;
    EXPECT_FALSE(fs::exists("/etc/lvkw-test")) << c.label;
  }
}

TEST(TarXzTest, ExistingNamesAreReplacedWithoutFollowingLinks) {
  TempDir tmp;
  const fs::path dest = tmp / "dest";
  fs::create_directories(dest / "keep");
  tmp.write("outside/target", "outside");
  tmp.write("dest/plain", "old");
  fs::create_symlink(tmp / "outside/target", dest / "linked");
  fs::create_symlink(tmp / "outside", dest / "was-link");
  const auto r = unpack(make_tar_xz(tmp / "a.tar.xz", {tar_file("plain", "new"), tar_file("linked", "new link"),
                                                       tar_dir("was-link/"), tar_file("was-link/f", "in"),
                                                       tar_dir("keep/"), tar_symlink("plain", "keep")}),
                        dest);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(tmp / "outside/target"), "outside");
  EXPECT_EQ(read_file(dest / "linked"), "new link");
  EXPECT_FALSE(fs::is_symlink(dest / "linked"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / "was-link")));
  EXPECT_EQ(read_file(dest / "was-link/f"), "in");
  EXPECT_EQ(fs::read_symlink(dest / "plain"), "keep");
  EXPECT_EQ(listing(tmp / "outside"), std::vector<std::string>{"target"});

  // A folder is never replaced by a file.
  const auto onto_folder = unpack(make_tar_xz(tmp / "b.tar.xz", {tar_file("keep", "x")}), dest);
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error().kind(), Error::Kind::Io);
  EXPECT_EQ(onto_folder.error().text(), dest.string());
}

TEST(TarXzTest, WrittenDataLimitCountsSparseHoles) {
  TempDir tmp;
  struct Case {
    std::string label;
    TarEntry entry;
    std::uint64_t limit;
    bool ok;
  };
  TarEntry sparse{.name = "s", .data = std::string(512, 's'), .sparse_size = 10000};
  const std::vector<Case> cases = {
      {"at the limit", tar_file("f", std::string(1000, 'x')), 1000, true},
      {"one byte over", tar_file("f", std::string(1001, 'x')), 1000, false},
      {"sparse within", sparse, 10000, true},
      {"sparse over", sparse, 9999, false},
  };
  for (const Case& c : cases) {
    const fs::path dest = tmp / c.label;
    const auto r = unpack(make_tar_xz(tmp / (c.label + ".tar.xz"), {tar_file("first", "12"), c.entry}), dest,
                          {.max_written = c.limit + 2});
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().message();
      EXPECT_EQ(fs::file_size(dest / c.entry.name), c.entry.sparse_size.value_or(c.entry.data.size())) << c.label;
    } else {
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_EQ(r.error().message(), "unsupported: archive too large") << c.label;
    }
  }
  EXPECT_EQ(read_file(tmp / "sparse within/s").substr(0, 512), std::string(512, 's'));
}

TEST(TarXzTest, StreamCutAtTheEndPassesAndDataPastItIsTooLarge) {
  TempDir tmp;
  const std::vector<TarEntry> entries = {tar_file("a", std::string(3000, 'a')), tar_file("b", "b")};
  const std::uint64_t size = lvkw_test::tar_bytes(entries).size();
  const auto archive = make_tar_xz(tmp / "a.tar.xz", entries);
  struct Case {
    std::uint64_t cut;
    bool ok;
  };
  const Case cases[] = {{size, true}, {size + 1, true}, {size - 1, false}, {size - 1024, false}, {1000, false}};
  for (const Case& c : cases) {
    const auto r = unpack(archive, tmp / ("d" + std::to_string(c.cut)), {.stream_cut = c.cut});
    if (c.ok) {
      EXPECT_TRUE(r.has_value()) << c.cut << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.cut;
      EXPECT_EQ(r.error().message(), "unsupported: archive too large") << c.cut;
    }
  }
}

TEST(TarXzTest, UnreadableArchivesNameTheArchive) {
  TempDir tmp;
  const std::string good = lvkw_test::xz_bytes(lvkw_test::tar_bytes({tar_file("a", std::string(5000, 'q'))}));
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x55;
  struct Case {
    std::string label;
    std::string bytes;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"not xz", "plain text, not compressed", "not an xz stream"},
      {"truncated", good.substr(0, good.size() / 2), "xz data ends early"},
      {"damaged", damaged, ""},
      {"empty", "", "xz data ends early"},
  };
  for (const Case& c : cases) {
    const auto archive = tmp.write(c.label + ".tar.xz", c.bytes);
    const auto r = unpack(archive, tmp / (c.label + "-dest"));
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind(), Error::Kind::Io) << c.label;
    EXPECT_TRUE(r.error().text() == archive.string() || r.error().text() == (tmp / (c.label + "-dest")).string())
        << c.label << ": " << r.error().message();
    if (!c.detail.empty()) {
      EXPECT_EQ(r.error().message(), "io " + archive.string() + ": " + c.detail) << c.label;
    }
  }
  const auto missing = unpack(tmp / "missing.tar.xz", tmp / "m");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "io " + (tmp / "missing.tar.xz").string() + ": " +
                                           std::error_code(ENOENT, std::generic_category()).message());
}

TEST(TarXzTest, PathCheckRunsBeforeTheEntryIsTouched) {
  TempDir tmp;
  std::vector<std::string> seen;
  const auto r = unpack(make_tar_xz(tmp / "a.tar.xz", {tar_file("ok", "1"), tar_file("/etc/x", "2")}), tmp / "d",
                        {.check_path = [&](std::string_view raw) -> Result<void> {
                          seen.emplace_back(raw);
                          if (raw.starts_with("/")) return std::unexpected(Error::other("refused " + std::string(raw)));
                          return {};
                        }});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "refused /etc/x");
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", "/etc/x"}));
  EXPECT_EQ(listing(tmp / "d"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace lvkw_core::util::tar_xz
