#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/util/atomic_file.hpp"
#include "core/util/hash.hpp"
#include "core/util/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::util {
namespace {

TEST(HashTest, KnownDigests) {
  EXPECT_EQ(hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  hash::Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.finish_hex(), hash::sha256_hex("abc"));
}

TEST(HashTest, FileDigestAndMissingFile) {
  lvkw_test::TempDir tmp;
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  const auto p = tmp.write("big.bin", big);
  EXPECT_EQ(*hash::sha256_file(p), hash::sha256_hex(big));
  const auto missing = hash::sha256_file(tmp / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
}

// Hashes on a worker so that a hashing that blocks fails the test instead
// of hanging it: after the wait, a writer on the FIFO releases the worker.
Result<std::string> sha256_file_or_unblock(const std::filesystem::path& p, const std::filesystem::path& fifo) {
  auto pending = std::async(std::launch::async, [&] { return hash::sha256_file(p); });
  if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << p << ": hashing blocked";
    UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  return pending.get();
}

TEST(HashTest, FileDigestOfRegularFilesOnly) {
  lvkw_test::TempDir tmp;
  const auto file = tmp.write("file.bin", "abc");
  const auto fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(tmp / "folder");
  std::filesystem::create_symlink(file, tmp / "link");
  struct Row {
    std::filesystem::path path;
    std::string expected;  // the digest, or the message of the Io error
  };
  const std::vector<Row> rows = {
      {file, hash::sha256_hex("abc")},
      {tmp / "link", hash::sha256_hex("abc")},
      {fifo, "io " + fifo.string() + ": Operation not supported"},
      {"/dev/null", "io /dev/null: Operation not supported"},
      {tmp / "folder", "io " + (tmp / "folder").string() + ": Is a directory"},
  };
  for (const Row& r : rows) {
    const auto digest = sha256_file_or_unblock(r.path, fifo);
    EXPECT_EQ(digest ? *digest : digest.error().message(), r.expected) << r.path;
    if (!digest) {
      EXPECT_EQ(digest.error().kind(), Error::Kind::Io) << r.path;
    }
  }
}

TEST(AtomicWriteTest, ReplacesWholeFileAndCleansUp) {
  lvkw_test::TempDir tmp;
  const auto target = tmp.write("a.json", "old");
  ::chmod(target.c_str(), 0640);
  tmp.write("a.lvkw-tmp", "leftover");
  ASSERT_TRUE(write_atomic(target, "new", {.temp = tmp / "a.lvkw-tmp", .mode = 0600, .keep_mode = true}));
  EXPECT_EQ(lvkw_test::read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp / "a.lvkw-tmp"));
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicWriteTest, FailedRenameRemovesTemporaryAndKeepsTarget) {
  lvkw_test::TempDir tmp;
  std::filesystem::create_directories(tmp / "target" / "child");  // a folder where the file should be
  const auto r = write_atomic(tmp / "target", "x", {.temp = tmp / "target.tmp"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(tmp / "target.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "target" / "child"));
}

TEST(AtomicWriteTest, TemporaryLinkIsNotFollowed) {
  lvkw_test::TempDir tmp;
  const auto victim = tmp.write("victim", "keep");
  std::filesystem::create_symlink(victim, tmp / "t.tmp");
  ASSERT_TRUE(write_atomic(tmp / "t", "data", {.temp = tmp / "t.tmp"}));
  EXPECT_EQ(lvkw_test::read_file(victim), "keep");
  EXPECT_EQ(lvkw_test::read_file(tmp / "t"), "data");
}

}  // namespace
}  // namespace lvkw_core::util
