/*
 * Checks how tar.xz and zip archives are unpacked into a run's stage, and which archives are
 * refused. Tests of the plan step build an archive in a fresh Stage and send an Extract step
 * through apply, then compare the files on disk and the exact error text. The size limit is tested
 * by calling extract_with_limit directly, with archives of a few kilobytes at most and limits
 * chosen to fall on either side of their size.
 */
#include "core/exec/extract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exec/apply.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/tar_xz.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::mode_of;
using lvkw_test::read_file;
using lvkw_test::tar_dir;
using lvkw_test::tar_file;
using lvkw_test::tar_symlink;
using lvkw_test::TempDir;
using lvkw_test::ZipItem;

// Member order matters: res is built from tmp, and stage and install from res. As tmp comes first
// it is also destroyed last.
struct Stage {
  TempDir tmp;
  fs::path res = tmp / "res";
  fs::path stage = res / "LV-Kestrelwarden/stage/run";
  fs::path outside = tmp / "outside";
  model::Install install = lvkw_test::install_at(res);
  lvkw_test::FakeFetcher fetcher;
  RunMap run_map;

  // Both folders must exist up front: archives are written into stage, and fs::is_empty throws on
  // a missing path, so outside has to be there for the checks.
  Stage() {
    fs::create_directories(stage);
    fs::create_directories(outside);
  }

  // Both names are relative to the stage folder. The tests mostly leave the destination uncreated,
  // so the step has to make it.
  Result<plan::UndoInfo> extract(std::string archive, std::string into) {
    // Accepts each record without storing it, so no journal is needed to run the step.
    const WriteAhead write_ahead = [](const plan::UndoInfo&) -> Result<void> { return {}; };
    const plan::Step step = plan::Extract{.stage = std::move(archive), .into = std::move(into)};
    return apply(step, install, fetcher, stage, res / "LV-Kestrelwarden/backup/run", run_map, write_ahead);
  }
};

TEST(ExtractStepTest, UnpacksTarAndZipIntoTheStage) {
  Stage s;
  lvkw_test::make_tar_xz(s.stage / "pkg.tar.xz", {tar_dir("bin"), tar_file("bin/tool", "#!/bin/sh\n", 0755),
                                                   tar_symlink("bin/alias", "tool"), tar_file("doc.txt", "doc")});
  auto r = s.extract("pkg.tar.xz", "unpacked");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, plan::UndoInfo(plan::UndoNone{}));
  const fs::path t = s.stage / "unpacked";
  EXPECT_EQ(read_file(t / "bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(t / "bin/tool"), 0755u);
  // The link keeps its relative text, so it resolves to the tool beside it in bin.
  EXPECT_EQ(fs::read_symlink(t / "bin/alias"), "tool");
  EXPECT_EQ(read_file(t / "doc.txt"), "doc");

  // ZIP by either ending, in any case; folder entries and missing parents.
  for (const std::string name : {"theme.ZIP", "theme.ReaperThemeZip"}) {
    SCOPED_TRACE(name);
    lvkw_test::make_zip(s.stage / name, {{"Data/", ""}, {"Data/a.png", "png"}, {"x/y/b.txt", "b", false}});
    auto z = s.extract(name, "z-" + name);
    ASSERT_TRUE(z) << z.error().message();
    EXPECT_EQ(read_file(s.stage / ("z-" + name) / "Data/a.png"), "png");
    EXPECT_EQ(read_file(s.stage / ("z-" + name) / "x/y/b.txt"), "b");
  }

  lvkw_test::make_zip(s.stage / "doc.rar", {{"a", "a"}});
  auto other = s.extract("doc.rar", "rar");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), Error::Kind::Unsupported);
  // The name in the message is the whole path, lower-cased.
  EXPECT_EQ(other.error().message(),
            "unsupported: archive type: " + util::text_case::ascii_lower((s.stage / "doc.rar").string()));
  // A refused type still leaves the destination folder behind.
  EXPECT_TRUE(fs::is_directory(s.stage / "rar"));
}

TEST(ExtractStepTest, HostileEntriesAreRefused) {
  struct Case {
    std::string entry;
    std::string message;
  };
  // A tar message shows an absolute name with one more slash in front, while the zip messages
  // further down repeat the name exactly as stored.
  const std::vector<Case> cases = {
      {"../outside/x", "unsafe tar entry: ../outside/x"},
      {"a/../../outside/x", "unsafe tar entry: a/../../outside/x"},
      {"/etc/x", "unsafe tar entry: //etc/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Stage s;
    lvkw_test::make_tar_xz(s.stage / "h.tar.xz", {tar_file(c.entry, "evil")});
    auto r = s.extract("h.tar.xz", "dest");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(fs::is_empty(s.outside));
    // Also proves that the destination exists, since is_empty would throw otherwise.
    EXPECT_TRUE(fs::is_empty(s.stage / "dest"));
  }
  // On Linux a backslash is an ordinary file name character, so the last name climbs only if
  // backslashes count as separators; it must be refused all the same.
  const std::vector<std::string> zip_names = {"../outside/x", "a/../../outside/x", "/etc/x", "a\\..\\b"};
  for (const std::string& name : zip_names) {
    SCOPED_TRACE(name);
    Stage s;
    lvkw_test::make_zip(s.stage / "h.zip", {{"fine.txt", "ok"}, {name, "evil"}});
    auto r = s.extract("h.zip", "dest");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    EXPECT_EQ(r.error().message(), "unsafe zip entry: " + name);
    EXPECT_TRUE(fs::is_empty(s.outside));
    EXPECT_EQ(read_file(s.stage / "dest/fine.txt"), "ok");  // what came before stays
  }
}

TEST(ExtractStepTest, ZipEntryThroughALinkIsRefused) {
  Stage s;
  fs::create_directories(s.stage / "dest");
  fs::create_directory_symlink(s.outside, s.stage / "dest/link");
  // The first name would write through the link into outside, the second would write onto the link
  // itself. Both rounds share one destination, so the link must survive the first.
  for (const std::string name : {"link/x", "link"}) {
    SCOPED_TRACE(name);
    lvkw_test::make_zip(s.stage / "l.zip", {{name, "evil"}});
    auto r = s.extract("l.zip", "dest");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe zip entry: " + name);
    EXPECT_TRUE(fs::is_empty(s.outside));
    EXPECT_TRUE(fs::is_symlink(s.stage / "dest/link"));
    fs::remove(s.stage / "l.zip");
  }
}

TEST(ExtractWithLimitTest, UnpackedSizeIsCapped) {
  TempDir tmp;
  const fs::path zip = lvkw_test::make_zip(tmp / "a.zip", {{"a", std::string(60, 'a')}, {"b", std::string(40, 'b')}});
  struct Case {
    std::uint64_t limit;
    bool ok;
  };
  // The entries unpack to 60 + 40 = 100 bytes, so a limit equal to the total passes and one byte
  // less fails.
  for (const Case c : {Case{100, true}, Case{99, false}}) {
    SCOPED_TRACE(c.limit);
    const fs::path dest = tmp / ("zip-" + std::to_string(c.limit));
    fs::create_directories(dest);
    auto r = extract_with_limit(zip, dest, c.limit);
    EXPECT_EQ(bool(r), c.ok);
    if (c.ok) {
      EXPECT_EQ(read_file(dest / "b"), std::string(40, 'b'));
    } else {
      EXPECT_EQ(r.error().message(), "unsupported: archive too large");
      EXPECT_TRUE(fs::is_empty(dest));  // declared sizes are checked before anything is written
    }
  }

  // A tar's decompressed stream is cut at the limit.
  const fs::path tar = lvkw_test::make_tar_xz(tmp / "a.tar.xz", {tar_file("big", std::string(8192, 'x'))});
  // The limit counts the whole tar stream, headers and padding included, so it is more than the
  // 8192 bytes of content. With stream - 1 the content alone would fit, yet the archive is
  // refused; 4096 ends inside the file's content.
  const std::uint64_t stream = lvkw_test::tar_bytes({tar_file("big", std::string(8192, 'x'))}).size();
  for (const Case c : {Case{stream, true}, Case{stream - 1, false}, Case{4096, false}}) {
    SCOPED_TRACE(c.limit);
    const fs::path dest = tmp / ("tar-" + std::to_string(c.limit));
    fs::create_directories(dest);
    auto r = extract_with_limit(tar, dest, c.limit);
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error().message());
    if (c.ok) {
      EXPECT_EQ(read_file(dest / "big").size(), 8192u);
    } else {
      EXPECT_EQ(r.error().message(), "unsupported: archive too large");
    }
  }
}

}  // namespace
}  // namespace lvkw_core::exec
