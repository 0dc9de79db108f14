/*
 * Checks the ZIP writer from two sides: archives are read back through zip_read and also judged by
 * the unzip and zipinfo commands, which must be installed. The writer is driven in a fixed order:
 * create takes over an open descriptor, begin opens an entry, write adds its data, and finish ends
 * the archive. write_zip wraps that order for tests that hand over whole entries, while two tests
 * drive the writer themselves, to cut data into pieces or to meet a full disk. The date conversion
 * is tested on its own, without an archive.
 */
#include "core/util/zip_write.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <ctime>

#include "core/util/zip_read.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::util::zip_write {
namespace {

namespace fs = std::filesystem;
using lvkw_test::command_output;
using lvkw_test::shell_quote;
using lvkw_test::TempDir;

// timegm reads the fields as UTC, so the expected values don't depend on the machine's time zone.
// struct tm counts years from 1900 and months from 0: March 2025 becomes 125 and 2.
std::int64_t utc(int year, int mon, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return static_cast<std::int64_t>(::timegm(&tm));
}

TEST(ZipWriteTest, DosDates) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> time;
    std::uint32_t want;
  };
  // The packed value has the date in the high 16 bits (year - 1980, month, day) and the time in
  // the low 16 (hour, minute, seconds / 2). 1980-01-01 gives 1 << 5 | 1 = 0x21 above a zero time.
  // The year has seven bits, so 2107 (127) is the last that fits; times outside the range become
  // kDosEpoch.
  const std::vector<Case> cases = {
      {"unreadable", std::nullopt, kDosEpoch},
      {"before 1970", -1, kDosEpoch},
      {"1975", utc(1975, 6, 1, 12, 0, 0), kDosEpoch},
      {"1979-12-31 23:59:59", utc(1979, 12, 31, 23, 59, 59), kDosEpoch},
      {"1980-01-01", utc(1980, 1, 1, 0, 0, 0), 0x00210000},
      // 2025-03-01 14:05:09: odd seconds round down to the two-second step.
      {"odd seconds", utc(2025, 3, 1, 14, 5, 9), ((45u << 9 | 3u << 5 | 1u) << 16) | (14u << 11 | 5u << 5 | 4u)},
      {"2107-12-31 23:59:59", utc(2107, 12, 31, 23, 59, 59),
       ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u)},
      {"2108", utc(2108, 1, 1, 0, 0, 0), kDosEpoch},
      {"2150", utc(2150, 1, 1, 0, 0, 0), kDosEpoch},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_date(c.time), c.want) << c.what;
}

struct Item {
  std::string name;
  std::string data;
  EntryOptions options;
};

// Stops at the first error and returns it. O_EXCL makes the open fail if the file exists, so each
// caller passes a path in a fresh temporary folder.
Result<void> write_zip(const fs::path& file, const std::vector<Item>& items) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  auto zip = ZipWriter::create(std::move(fd), file);
  if (!zip) return std::unexpected(zip.error());
  for (const Item& item : items) {
    if (auto r = zip->begin(item.name, item.options); !r) return r;
    if (auto r = zip->write(item.data); !r) return r;
  }
  return zip->finish();
}

TEST(ZipWriteTest, EntriesReadBackWithTheirMethodsFlagsAndTimes) {
  TempDir tmp;
  const auto file = tmp / "a.zip";
  const std::string text(300000, 'a');
  // An even second, so the two-second step loses nothing and zipinfo can be expected to show
  // exactly 14:05:08.
  const std::uint32_t date = dos_date(utc(2025, 3, 1, 14, 5, 8));
  const std::vector<Item> items = {
      {"Scripts/notes.txt", text, {.method = Method::Deflated, .dos_date = date}},
      {"Data/song.wav", "RIFF....", {.method = Method::Stored}},
      {"Caf\xC3\xA9/\xEF\xBF\xBD.ini", "x", {.method = Method::Deflated}},
      {"big.bin", "b", {.method = Method::Stored, .zip64 = true}},
      {"empty", "", {.method = Method::Deflated}},
  };
  ASSERT_TRUE(write_zip(file, items));

  auto reader = zip_read::ZipReader::open(file);
  ASSERT_TRUE(reader) << reader.error().message();
  auto entries = zip_read::entries(*reader);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& e = (*entries)[i];
    EXPECT_EQ(e.name, items[i].name);
    // 0 and 8 are the ZIP format's own numbers for stored and deflated.
    EXPECT_EQ(e.method, items[i].options.method == Method::Stored ? 0 : 8) << e.name;
    EXPECT_EQ(e.dos_date, items[i].options.dos_date) << e.name;
    // Bit 11 marks a UTF-8 name. Item 2 is the one with non-ASCII bytes, so the flag must be set
    // there and clear on the plain ASCII names.
    EXPECT_EQ((e.flags & 0x0800) != 0, i == 2) << e.name;
    EXPECT_EQ(e.size, items[i].data.size());
  }
  // 300000 equal letters must shrink below 30000 bytes, which shows that the data really was
  // compressed and not just labelled so.
  EXPECT_LT((*entries)[0].compressed_size, text.size() / 10);
  ASSERT_TRUE(reader->find("Scripts/notes.txt"));
  auto data = reader->read(UINT64_MAX);
  // The result has two layers, an error or an optional, so both are checked before the double
  // dereference.
  ASSERT_TRUE(data && *data);
  EXPECT_EQ(**data, text);

  // Outside tools read the same archive the same way.
  const auto test = command_output("unzip -t " + shell_quote(file));
  EXPECT_EQ(test.status, 0) << test.out;
  const auto info = command_output("LC_ALL=C.UTF-8 zipinfo -v " + shell_quote(file));
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("compression method:                             none (stored)"), std::string::npos);
  EXPECT_NE(info.out.find("compression method:                             deflated"), std::string::npos);
  EXPECT_NE(info.out.find("2025 Mar 1 14:05:08"), std::string::npos) << info.out;
  // Items that set no dos_date are expected to carry the DOS epoch.
  EXPECT_NE(info.out.find("1980 Jan 1 00:00:00"), std::string::npos);
  EXPECT_NE(info.out.find("file system or operating system of origin:      Unix"), std::string::npos);
  // With the UTF-8 flag the name comes out as written, not as code page 437.
  EXPECT_NE(info.out.find("\n  Caf\xC3\xA9/\xEF\xBF\xBD.ini\n"), std::string::npos) << info.out;

  // The ZIP64 entry carries the ZIP64 extra field (id 1) in its local header.
  const std::string bytes = lvkw_test::read_file(file);
  std::size_t big = std::string::npos;
  // Walks the local header signatures. A local header has 30 fixed bytes and then the name, so the
  // name is compared at offset 30.
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find(std::string("PK\x03\x04", 4), at + 4)) {
    if (bytes.compare(at + 30, 7, "big.bin") == 0) big = at;
  }
  ASSERT_NE(big, std::string::npos);
  // The extra field's length is at offset 28; 20 is a 4-byte id and length plus two 8-byte sizes.
  // The field follows the 7-byte name, at 30 + 7 = 37, and its id is little-endian. The explicit
  // length 2 keeps the zero byte in the expected string.
  EXPECT_EQ(static_cast<unsigned char>(bytes[big + 28]), 20);  // extra field length
  EXPECT_EQ(bytes.substr(big + 37, 2), std::string("\x01\x00", 2));
}

// Deflated entries share one compressor: each must still start afresh, with
// its own CRC-32 and sizes, however its data arrives.
TEST(ZipWriteTest, DeflatedEntriesInARowEachReadBackExactly) {
  TempDir tmp;
  const auto file = tmp / "row.zip";
  std::string noise;
  // A generator with a fixed start, so each run gets the same bytes. The 32-bit product wraps on
  // purpose, and the top byte is taken because the low bits of such a generator repeat quickly.
  for (std::uint32_t x = 1; noise.size() < 700000; x = x * 1103515245u + 12345u) {
    noise.push_back(static_cast<char>(x >> 24));
  }
  struct Case {
    std::string name;
    std::string data;
    std::size_t piece;  // written in pieces of this size
    bool zip64;
  };
  const std::vector<Case> cases = {
      {"a.txt", std::string(400000, 'a'), 4096, false},
      {"noise.bin", noise, 262144, false},  // more output than one hand-over
      {"empty.txt", "", 1, false},
      {"b.txt", "short text", 3, false},
      {"large.dat", std::string(300000, 'l'), 300000, true},
      {"noise-again.bin", noise.substr(1000), 65536, false},
  };
  {
    // The inner scope destroys the writer before the archive is opened for reading.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    auto zip = ZipWriter::create(std::move(fd), file);
    ASSERT_TRUE(zip);
    for (const Case& c : cases) {
      ASSERT_TRUE(zip->begin(c.name, {.method = Method::Deflated, .zip64 = c.zip64}));
      // substr shortens the last piece: "short text" by 3 goes out as 3, 3, 3 and 1 bytes. The
      // empty entry gets no write at all, so begin is followed directly by the next begin.
      for (std::size_t at = 0; at < c.data.size(); at += c.piece) {
        ASSERT_TRUE(zip->write(std::string_view(c.data).substr(at, c.piece)));
      }
    }
    ASSERT_TRUE(zip->finish());
  }
  auto reader = zip_read::ZipReader::open(file);
  ASSERT_TRUE(reader) << reader.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reader->find(c.name));
    auto data = reader->read(UINT64_MAX);  // checks the CRC-32
    ASSERT_TRUE(data && *data) << (data ? "" : data.error().message());
    EXPECT_EQ(**data, c.data);
  }
  const auto test = command_output("unzip -t " + shell_quote(file));
  EXPECT_EQ(test.status, 0) << test.out;
}

TEST(ZipWriteTest, MoreThan65535EntriesGetTheZip64EndRecord) {
  TempDir tmp;
  const auto file = tmp / "many.zip";
  std::vector<Item> items;
  // The classic end record counts entries in 16 bits, where 65540 would wrap to 4. Empty stored
  // entries keep the archive small.
  for (int i = 0; i < 65'540; ++i) items.push_back({std::to_string(i), "", {.method = Method::Stored}});
  ASSERT_TRUE(write_zip(file, items));
  const auto test = command_output("unzip -tq " + shell_quote(file));
  EXPECT_EQ(test.status, 0) << test.out;
  auto reader = zip_read::ZipReader::open(file);
  ASSERT_TRUE(reader);
  auto entries = zip_read::entries(*reader);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), items.size());
  EXPECT_EQ(entries->back().name, "65539");
}

TEST(ZipWriteTest, AFullDiskIsAnIoErrorNamingTheArchive) {
  // /dev/full opens normally but fails each write with ENOSPC. The path given to create is used
  // for the error text; nothing is opened there.
  UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  auto zip = ZipWriter::create(std::move(fd), "/backups/x.zip.part");
  ASSERT_TRUE(zip);
  Result<void> r = zip->begin("a", {});
  const std::string data(1 << 20, 'q');
  // The error may show up late if output is buffered, so up to 4 MiB is written and finish is
  // tried last. r keeps the first failure.
  for (int i = 0; r && i < 4; ++i) r = zip->write(data);
  if (r) r = zip->finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().message(), "io /backups/x.zip.part: No space left on device");
}

}  // namespace
}  // namespace lvkw_core::util::zip_write
