#include "core/backup/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/util/zip_write.hpp"
#include "tests/support/le_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::backup {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::get32;
using lvkw_test::put32;
using lvkw_test::TempDir;
using util::zip_write::ZipWriter;

const std::string kText = R"({
  "format": 1,
  "created": "2025-03-01T14:05:09Z",
  "kind": "manual",
  "label": "Studio",
  "installId": "standard",
  "source": "/home/ann/.config/REAPER",
  "files": 2,
  "bytes": 30,
  "skipped": 1
})";

Manifest expected() {
  return {.format = 1, .created = "2025-03-01T14:05:09Z", .kind = "manual", .label = "Studio",
          .install_id = "standard", .source = "/home/ann/.config/REAPER", .files = 2, .bytes = 30, .skipped = 1};
}

// An archive with one file entry and then the given entry.
std::string zip_bytes(const fs::path& file, const std::string& name, const std::string& text) {
  {
    util::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto zip = ZipWriter::create(std::move(fd), file);
    EXPECT_TRUE(zip);
    EXPECT_TRUE(zip->begin("a.txt", {}));
    EXPECT_TRUE(zip->write("hello"));
    EXPECT_TRUE(zip->begin(name, {}));
    EXPECT_TRUE(zip->write(text));
    EXPECT_TRUE(zip->finish());
  }
  return read_file(file);
}


// The second entry's headers (the first is "a.txt").
struct Second {
  std::size_t local, central;
};
Second second_of(const std::string& zip) {
  return {zip.find("PK\x03\x04", 4), zip.find("PK\x01\x02", zip.find("PK\x01\x02") + 4)};
}

enum class Patch { None, Crc, SizeBelow, CompressedHalf, NameNul };

std::optional<Manifest> read_patched(const TempDir& tmp, const std::string& name, const std::string& text,
                                     Patch patch) {
  const fs::path file = tmp / "b.zip";
  std::string zip = zip_bytes(file, name, text);
  const Second s = second_of(zip);
  switch (patch) {
    case Patch::None: break;
    case Patch::Crc:
      put32(zip, s.local + 14, get32(zip, s.local + 14) ^ 1);
      put32(zip, s.central + 16, get32(zip, s.central + 16) ^ 1);
      break;
    case Patch::SizeBelow:
      put32(zip, s.local + 22, 100);
      put32(zip, s.central + 24, 100);
      break;
    case Patch::CompressedHalf: {
      const std::uint32_t half = get32(zip, s.central + 20) / 2;
      put32(zip, s.local + 18, half);
      put32(zip, s.central + 20, half);
      break;
    }
    case Patch::NameNul:
      zip[s.local + 30 + 16] = '\0';
      zip[s.central + 46 + 16] = '\0';
      break;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << zip;
  return read_manifest(file);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Pads the text with spaces before its closing brace to `size` bytes.
std::string padded(std::size_t size) {
  std::string text = kText;
  text.insert(text.size() - 1, std::string(size - text.size(), ' '));
  return text;
}

TEST(ReadManifestTest, Cases) {
  TempDir tmp;
  Manifest no_skipped = expected();
  no_skipped.skipped = 0;
  struct Case {
    const char* what;
    std::string name;
    std::string text;
    Patch patch;
    std::optional<Manifest> want;
  };
  const std::vector<Case> cases = {
      {"plain", "lvkw-backup.json", kText, Patch::None, expected()},
      {"exactly 1,000,000 bytes", "lvkw-backup.json", padded(1'000'000), Patch::None, expected()},
      {"1,000,001 bytes", "lvkw-backup.json", padded(1'000'001), Patch::None, std::nullopt},
      {"recorded size below the data's", "lvkw-backup.json", padded(2'000'000), Patch::SizeBelow, std::nullopt},
      {"truncated data", "lvkw-backup.json", padded(500'000), Patch::CompressedHalf, std::nullopt},
      {"bad CRC", "lvkw-backup.json", kText, Patch::Crc, std::nullopt},
      {"in a subfolder", "sub/lvkw-backup.json", kText, Patch::None, std::nullopt},
      {"other case", "LVKW-backup.json", kText, Patch::None, std::nullopt},
      {"NUL and more after the name", "lvkw-backup.jsonAx", kText, Patch::NameNul, std::nullopt},
      {"format 2", "lvkw-backup.json", replaced(kText, "\"format\": 1", "\"format\": 2"), Patch::None,
       std::nullopt},
      {"extra key", "lvkw-backup.json", replaced(kText, "\"format\": 1", "\"format\": 1, \"x\": [1]"), Patch::None,
       expected()},
      {"no skipped", "lvkw-backup.json", replaced(kText, ",\n  \"skipped\": 1", ""), Patch::None, no_skipped},
      {"null skipped", "lvkw-backup.json", replaced(kText, "\"skipped\": 1", "\"skipped\": null"), Patch::None,
       std::nullopt},
      {"no files", "lvkw-backup.json", replaced(kText, "\"files\": 2,", ""), Patch::None, std::nullopt},
      {"duplicate key", "lvkw-backup.json", replaced(kText, "\"files\": 2,", "\"files\": 2, \"files\": 2,"),
       Patch::None, std::nullopt},
      {"fraction", "lvkw-backup.json", replaced(kText, "\"bytes\": 30", "\"bytes\": 30.0"), Patch::None,
       std::nullopt},
      {"invalid UTF-8", "lvkw-backup.json", replaced(kText, "Studio", "Stu\xFF"), Patch::None, std::nullopt},
      {"no JSON", "lvkw-backup.json", "{\"format\": 1,", Patch::None, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_patched(tmp, c.name, c.text, c.patch), c.want) << c.what;
}

TEST(ReadManifestTest, NoArchiveGivesNone) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
  tmp.write("text.zip", "not a zip");
  ::mkdir((tmp / "dir.zip").c_str(), 0700);
  for (const char* name : {"fifo.zip", "text.zip", "dir.zip", "missing.zip"}) {
    EXPECT_EQ(read_manifest(tmp / name), std::nullopt) << name;
  }
}

TEST(ManifestTextTest, KeysInOrderTwoSpacesNoFinalNewline) {
  auto text = manifest_text(expected());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kText);
}

}  // namespace
}  // namespace lvkw_core::backup
