/*
 * Tests the download of one manifest entry through a fake fetcher into a temporary folder. The
 * path runs from the file name and address gate, through the fetch, to the comparison of digest
 * and then size, all before the disk is touched. Only then is the folder made, the content written
 * to a hidden `.part` file and renamed to its final name. The failure tests rely on that order: a
 * refused entry leaves no folder behind, and a failed rename leaves no `.part` file.
 */
#include "core/selfupdate/download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/selfupdate/update_site.hpp"
#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::selfupdate {
namespace {

namespace fs = std::filesystem;
using lvkw_test::FakeFetcher;
using lvkw_test::read_file;
using lvkw_test::TempDir;

const std::string kUpdateBase(UPDATE_BASE);
// Nine bytes long; the size messages below depend on that.
const std::string kBody = "new build";

// The digest is in upper case on purpose, so the good path also shows that letter case is ignored.
// The address does not change with `name`: the file on disk is named after the entry, not after
// the address.
ManifestFile build(std::string name = "lv-kestrelwarden-linux") {
  return {std::move(name), "", kBody.size(), util::text_case::ascii_upper(util::hash::sha256_hex(kBody)),
          kUpdateBase + "/1.5.0/lv-kestrelwarden-linux"};
}

TEST(DownloadTest, WritesTheCheckedBuild) {
  TempDir tmp;
  FakeFetcher fetcher;
  fetcher.serve(kUpdateBase + "/1.5.0/lv-kestrelwarden-linux", kBody);
  // A leftover temporary that is a link is replaced, never written through.
  const fs::path outside = tmp.write("outside", "keep");
  fs::create_directories(tmp / "cache");
  fs::create_symlink(outside, tmp / "cache/.lv-kestrelwarden-linux.part");

  const fs::path dir = tmp / "cache/a/b";
  const auto r = download(fetcher, build(), tmp / "cache");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, tmp / "cache/lv-kestrelwarden-linux");
  EXPECT_EQ(read_file(*r), kBody);
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "cache/.lv-kestrelwarden-linux.part")));
  ASSERT_EQ(fetcher.calls().size(), 1u);
  // The fetch is capped at 512 MiB, whatever size the entry states.
  EXPECT_EQ(fetcher.calls()[0].max_bytes, 536870912u);

  // Missing folders are made; the address fetched is the gate's serialisation.
  FakeFetcher fetcher2;
  fetcher2.serve(kUpdateBase + "/x", kBody);
  ManifestFile f = build();
  // Keeps the host but writes the scheme in capitals and adds the default port. The fake serves
  // only the plain address, so the download works only if the normalised form is fetched.
  f.url = "HTTPS://" + kUpdateBase.substr(8, kUpdateBase.find('/', 8) - 8) + ":443/kestrelwarden/x";
  const auto r2 = download(fetcher2, f, dir);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(read_file(dir / "lv-kestrelwarden-linux"), kBody);
}

TEST(DownloadTest, ChecksBeforeAnyWrite) {
  struct Row {
    std::string why;
    ManifestFile file;
    std::string message;
  };
  ManifestFile unsafe = build("../lv");
  ManifestFile http = build();
  http.url = "http" + kUpdateBase.substr(5) + "/1.5.0/lv-kestrelwarden-linux";
  ManifestFile digest = build();
  // The message shows this digest as 64 small `a`, since it is lower-cased for the comparison.
  digest.sha256 = std::string(64, 'A');
  digest.bytes = 1;  // the digest is compared first
  ManifestFile size = build();
  size.bytes = kBody.size() + 1;
  ManifestFile unserved = build();
  unserved.url = kUpdateBase + "/gone";
  const std::vector<Row> rows = {
      {"unsafe name", unsafe, "unsupported: file name ../lv"},
      {"gate", http, "host not allowed: " + http.url + " (not https)"},
      {"digest", digest,
       "checksum mismatch for " + digest.url + ": expected " + std::string(64, 'a') + ", got " +
           util::hash::sha256_hex(kBody)},
      {"size", size, "checksum mismatch for " + size.url + ": expected 10 bytes, got 9 bytes"},
      {"fetch", unserved, "network: " + unserved.url + ": HTTP 404"},
  };
  for (const Row& r : rows) {
    TempDir tmp;
    FakeFetcher fetcher;
    // The good build is served in each row, so a failure comes from the one thing the row changed.
    fetcher.serve(kUpdateBase + "/1.5.0/lv-kestrelwarden-linux", kBody);
    const auto got = download(fetcher, r.file, tmp / "update");
    ASSERT_FALSE(got) << r.why;
    EXPECT_EQ(got.error().message(), r.message) << r.why;
    // Holds for the digest and size rows too, where the content had already arrived: it is checked
    // in memory before the folder is made.
    EXPECT_FALSE(fs::exists(tmp / "update")) << r.why;
    if (r.why == "unsafe name" || r.why == "gate") {
      EXPECT_TRUE(fetcher.calls().empty()) << r.why;
    }
  }
}

TEST(DownloadTest, WriteFailures) {
  TempDir tmp;
  FakeFetcher fetcher;
  fetcher.serve(kUpdateBase + "/1.5.0/lv-kestrelwarden-linux", kBody);
  tmp.write("file", "x");
  // No folder can be made below a regular file; the error names the folder and not the build.
  auto r = download(fetcher, build(), tmp / "file/update");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "file/update").native());

  // A folder with content stands where the build should go, so the write succeeds and the rename
  // fails. The error names the final path.
  tmp.write("update/lv-kestrelwarden-linux/inside", "x");
  r = download(fetcher, build(), tmp / "update");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "update/lv-kestrelwarden-linux").native());
  EXPECT_FALSE(fs::exists(tmp / "update/.lv-kestrelwarden-linux.part"));
}

}  // namespace
}  // namespace lvkw_core::selfupdate
