#include "core/util/zip_read.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/le_bytes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip.hpp"

namespace lvkw_core::util::zip_read {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::get32;
using lvkw_test::put16;
using lvkw_test::put32;
using lvkw_test::TempDir;

using lvkw_test::make_zip;
using lvkw_test::ZipItem;

// Offsets of the first entry's local and central headers.
struct Headers {
  std::size_t local;
  std::size_t central;
};

Headers headers_of(const std::string& zip) {
  return {zip.find("PK\x03\x04"), zip.find("PK\x01\x02")};
}


// Field offsets within the local and the central header.
enum class Field { Flags, Method, Crc, Size };
void patch(std::string& zip, Field f, std::uint32_t value) {
  const Headers h = headers_of(zip);
  switch (f) {
    case Field::Flags: put16(zip, h.local + 6, static_cast<std::uint16_t>(value)); put16(zip, h.central + 8, static_cast<std::uint16_t>(value)); break;
    case Field::Method: put16(zip, h.local + 8, static_cast<std::uint16_t>(value)); put16(zip, h.central + 10, static_cast<std::uint16_t>(value)); break;
    case Field::Crc: put32(zip, h.local + 14, value); put32(zip, h.central + 16, value); break;
    case Field::Size: put32(zip, h.local + 22, value); put32(zip, h.central + 24, value); break;
  }
}

TEST(ZipReadTest, ReadsEntriesWithExactNamesAndSizes) {
  TempDir tmp;
  const std::string big(200000, 'z');
  const auto zip = make_zip(tmp / "a.zip", {{"docs/", "", false},
                                           {"docs/read me.txt", "hello", false},
                                           {"Data/\xC3\xA9t\xC3\xA9.bin", big},
                                           {"empty", ""}});
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  const auto list = entries(*reader);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].name, "docs/");
  EXPECT_EQ((*list)[1].name, "docs/read me.txt");
  EXPECT_EQ((*list)[1].method, 0);
  EXPECT_EQ((*list)[2].name, "Data/\xC3\xA9t\xC3\xA9.bin");
  EXPECT_EQ((*list)[2].size, big.size());
  EXPECT_EQ((*list)[2].method, 8);
  EXPECT_FALSE((*list)[2].name_has_nul);

  ASSERT_TRUE(*reader->first());
  ASSERT_TRUE(*reader->next());
  EXPECT_EQ(reader->read(5)->value(), "hello");
  ASSERT_TRUE(*reader->next());
  EXPECT_EQ(reader->read(big.size())->value(), big);
  EXPECT_FALSE(reader->read(big.size() - 1)->has_value());  // one byte over the limit
  EXPECT_EQ(reader->read(big.size())->value(), big);        // the entry reads again after that
  ASSERT_TRUE(*reader->next());
  EXPECT_EQ(reader->read(0)->value(), "");
  EXPECT_FALSE(*reader->next());
}

TEST(ZipReadTest, DamagedEntriesFailWithFixedTexts) {
  TempDir tmp;
  const std::string text = "some text that deflates well, some text that deflates well";
  const std::string good = read_file(make_zip(tmp / "good.zip", {{"a.txt", text}}));
  struct Case {
    std::string label;
    std::function<void(std::string&)> damage;
    std::string message;
    bool listing_fails;
  };
  const std::vector<Case> cases = {
      {"encrypted", [](std::string& z) { patch(z, Field::Flags, 1); }, "parse zip: encrypted entry", true},
      {"bad crc", [](std::string& z) { patch(z, Field::Crc, get32(z, headers_of(z).central + 16) ^ 1); },
       "parse zip: CRC-32 mismatch", false},
      {"longer recorded size", [&](std::string& z) { patch(z, Field::Size, static_cast<std::uint32_t>(text.size() + 10)); },
       "parse zip: entry data shorter than recorded", false},
      {"damaged deflate data", [](std::string& z) { z[headers_of(z).local + 30 + 5] = '\xFF'; },
       "parse zip: damaged compressed data", false},
      {"bzip2 method", [](std::string& z) { patch(z, Field::Method, 12); },
       "parse zip: unsupported compression method 12", false},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    const auto zip = tmp.write(c.label + ".zip", bytes);
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader.has_value()) << c.label << ": " << reader.error().message();
    const auto list = entries(*reader);
    if (c.listing_fails) {
      ASSERT_FALSE(list.has_value()) << c.label;
      EXPECT_EQ(list.error().message(), c.message) << c.label;
    } else {
      EXPECT_TRUE(list.has_value()) << c.label;
    }
    ASSERT_TRUE(*reader->first());
    const auto data = reader->read(1 << 20);
    ASSERT_FALSE(data.has_value()) << c.label;
    EXPECT_EQ(data.error().kind(), Error::Kind::Parse) << c.label;
    EXPECT_EQ(data.error().message(), c.message) << c.label;
  }
}

// Made by Python's zipfile (tests/data/zip/make_zip64_central.py): every
// size and offset above a few bytes sits in the ZIP64 extra field with
// 0xFFFFFFFF in its 32-bit field, and the end record points to the ZIP64 one.
TEST(ZipReadTest, AppliesTheZip64FieldsOfTheCentralDirectory) {
  const fs::path zip = fs::path(LVKW_TEST_DATA) / "zip/zip64_central.zip";
  const std::string bytes = read_file(zip);
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  ASSERT_EQ(get32(bytes, central + 20), 0xFFFFFFFFu) << "the fixture must mark its sizes for ZIP64";
  ASSERT_EQ(get32(bytes, central + 24), 0xFFFFFFFFu);

  struct Want {
    std::string name;
    std::string data;
    std::uint16_t method;
  };
  std::string notes;
  for (int i = 0; i < 100; ++i) notes += "hello zip64\n";
  std::string tone;
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 256; ++b) tone += static_cast<char>(b);
  }
  const std::vector<Want> want = {
      {"Data/notes.txt", notes, 8}, {"Media/tone.wav", tone, 0}, {"empty.txt", "", 8}, {"small", "12345", 0}};

  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(*reader->count(), want.size());
  auto more = reader->first();
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(more && *more);
    const auto e = reader->entry();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name, w.name);
    EXPECT_EQ(e->size, w.data.size());
    EXPECT_EQ(e->method, w.method);
    const auto data = reader->read(1 << 20);
    ASSERT_TRUE(data.has_value()) << data.error().message();
    EXPECT_EQ(data->value(), w.data);
    more = reader->next();
  }
  EXPECT_FALSE(*more);
  // The last entry's local header is found through its ZIP64 offset.
  ASSERT_TRUE(*reader->find("small"));
  EXPECT_EQ(reader->read(5)->value(), "12345");
}

// Read system calls of this process so far (the "syscr" line of
// /proc/self/io).
std::uint64_t read_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return 0;
}

TEST(ZipReadTest, AHeaderRunningPastTheEndCostsNoReadPerByte) {
  TempDir tmp;
  std::string bytes = read_file(make_zip(tmp / "a.zip", {{"a.txt", "x"}}));
  // The central header's extra field claims 65,535 bytes: minizip walks it
  // into and past the end of the file, a few bytes at a time.
  put16(bytes, headers_of(bytes).central + 30, 0xFFFF);
  const auto zip = tmp.write("long-extra.zip", bytes);

  const std::uint64_t before = read_calls();
  auto reader = ZipReader::open(zip);
  if (reader) (void)entries(*reader);
  const std::uint64_t calls = read_calls() - before;
  EXPECT_LT(calls, 100u) << "read system calls for one damaged header";
}

TEST(ZipReadTest, NulInsideANameIsReportedWithTheWholeName) {
  TempDir tmp;
  std::string bytes = read_file(make_zip(tmp / "a.zip", {{"safe.txtXevil", "x"}}));
  // Both copies of the name: local header and central directory.
  for (std::size_t at = bytes.find("safe.txtX"); at != std::string::npos; at = bytes.find("safe.txtX", at + 1)) {
    bytes[at + 8] = '\0';
  }
  auto reader = ZipReader::open(tmp.write("nul.zip", bytes));
  ASSERT_TRUE(reader.has_value());
  const auto list = entries(*reader);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE((*list)[0].name_has_nul);
  EXPECT_EQ((*list)[0].name, std::string("safe.txt\0evil", 13));
}

TEST(ZipReadTest, UnopenableArchives) {
  TempDir tmp;
  const auto not_zip = tmp.write("plain.zip", "this is not a zip archive at all");
  // A size marked "see ZIP64" in a header without the ZIP64 extra field.
  std::string unmarked = read_file(make_zip(tmp / "a.zip", {{"a.txt", "x"}}));
  put32(unmarked, headers_of(unmarked).central + 24, 0xFFFFFFFF);
  const auto no_extra = tmp.write("no-extra.zip", unmarked);
  ASSERT_EQ(::mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
  fs::create_directories(tmp / "folder.zip");
  struct Case {
    fs::path path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {not_zip, "parse zip: not a valid ZIP archive"},
      {no_extra, "parse zip: not a valid ZIP archive"},
      {tmp / "fifo.zip", "parse zip: not a valid ZIP archive"},  // no hang on a FIFO
      {tmp / "folder.zip", "parse zip: not a valid ZIP archive"},
      {tmp / "missing.zip",
       "io " + (tmp / "missing.zip").string() + ": " + std::error_code(ENOENT, std::generic_category()).message()},
  };
  for (const Case& c : cases) {
    const auto r = ZipReader::open(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.message) << c.path;
  }
}

}  // namespace
}  // namespace lvkw_core::util::zip_read

namespace lvkw_core::util::zip_read {
namespace {

TEST(ZipEntryPathTest, NamesStayBelowTheBaseOrAreRefused) {
  const std::filesystem::path base = "/base";
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"a.txt", "/base/a.txt"},
      {"Scripts/x/y.lua", "/base/Scripts/x/y.lua"},
      {"./a//b/.", "/base/a/b"},
      {"dir/", "/base/dir"},
      {"\xFF.txt", "/base/\xEF\xBF\xBD.txt"},
      {"", std::nullopt},
      {".", std::nullopt},
      {".//./", std::nullopt},
      {"/etc/x", std::nullopt},
      {"..", std::nullopt},
      {"a/../b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\\b", std::nullopt},
      {"C:x", std::nullopt},
      {"aux.txt", std::nullopt},
      {"a/\x01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = entry_path(base, c.name.data(), c.name.size());
    ASSERT_EQ(got.has_value(), c.path.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.path);
    }
  }
}

}  // namespace
}  // namespace lvkw_core::util::zip_read
