// Reading the central directory:
// 1. Find the end record: the last "PK\5\6" within the file's final
//    22 + 65,535 bytes (a comment may follow it).
// 2. When the ZIP64 locator stands just before it, the ZIP64 end record it
//    points to gives the entry count, the directory's size and offset.
// 3. Whatever lies between the directory's recorded end and where it really
//    ends (data put before the archive) shifts every offset.
// 4. Read the directory in one piece and parse the count of headers it
//    announces, applying each header's ZIP64 extra field.
#include "core/util/zip_central.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/util/zip_error.hpp"

namespace lvkw_core::util::zip_read {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSee64 = 0xFFFFFFFF;

std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Where the directory lies, as the end records give it.
struct Directory {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the directory must end: the first end record
};

Result<Directory> zip64_directory(int fd, std::uint64_t locator_at, const char* locator) {
  const std::uint64_t at = le64(locator + 8);
  if (le32(locator + 4) != 0 || le32(locator + 16) != 1 || at > locator_at || locator_at - at < kEnd64Size) {
    return std::unexpected(not_a_zip());
  }
  char rec[kEnd64Size];
  if (auto r = read_exact_at(fd, at, rec); !r) return std::unexpected(std::move(r.error()));
  if (le32(rec) != kEnd64Sig || le32(rec + 16) != 0 || le32(rec + 20) != 0 || le64(rec + 24) != le64(rec + 32)) {
    return std::unexpected(not_a_zip());
  }
  return Directory{.count = le64(rec + 32), .size = le64(rec + 40), .offset = le64(rec + 48), .end = at};
}

Result<Directory> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEndSize) return std::unexpected(not_a_zip());
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment + kLocatorSize));
  const std::uint64_t tail_at = file_size - tail_len;
  std::string tail(tail_len, '\0');
  if (auto r = read_exact_at(fd, tail_at, tail); !r) return std::unexpected(std::move(r.error()));
  std::optional<std::size_t> found;
  for (std::size_t p = tail_len - kEndSize + 1; p-- > 0;) {
    if (le32(tail.data() + p) == kEndSig) {
      found = p;
      break;
    }
  }
  if (!found) return std::unexpected(not_a_zip());
  const char* end = tail.data() + *found;
  const std::uint64_t end_at = tail_at + *found;
  if (*found >= kLocatorSize && le32(end - kLocatorSize) == kLocatorSig) {
    return zip64_directory(fd, end_at - kLocatorSize, end - kLocatorSize);
  }
  if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10)) return std::unexpected(not_a_zip());
  return Directory{.count = le16(end + 10), .size = le32(end + 12), .offset = le32(end + 16), .end = end_at};
}

// Takes the next 64-bit value of a ZIP64 extra field for each field that
// asks for one, in the order the format fixes.
class Zip64Fields {
 public:
  explicit Zip64Fields(std::string_view extra) {
    while (extra.size() >= 4) {
      const std::uint16_t id = le16(extra.data());
      const std::size_t len = le16(extra.data() + 2);
      if (len > extra.size() - 4) break;
      if (id == kZip64ExtraId) {
        data_ = extra.substr(4, len);
        return;
      }
      extra.remove_prefix(4 + len);
    }
  }

  // Replaces `value` when it is the ZIP64 marker; false when the extra field
  // holds no value for it.
  bool apply(std::uint64_t& value) {
    if (value != kSee64) return true;
    if (data_.size() < 8) return false;
    value = le64(data_.data());
    data_.remove_prefix(8);
    return true;
  }

 private:
  std::string_view data_;
};

}  // namespace

Error not_a_zip() { return Error::parse(kZipWhat, std::string("not a valid ZIP archive")); }

Result<void> read_exact_at(int fd, std::uint64_t offset, std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          Error::parse(kZipWhat, std::error_code(errno, std::generic_category()).message()));
    }
    if (n == 0) return std::unexpected(not_a_zip());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> data_offset(int fd, const Record& rec) {
  char local[kLocalSize];
  if (auto r = read_exact_at(fd, rec.local_offset, local); !r) return std::unexpected(std::move(r.error()));
  if (le32(local) != kLocalSig || le16(local + 8) != rec.entry.method || le16(local + 26) != rec.entry.name.size()) {
    return std::unexpected(not_a_zip());
  }
  return rec.local_offset + kLocalSize + le16(local + 26) + le16(local + 28);
}

Result<std::vector<Record>> read_central(int fd, std::uint64_t file_size) {
  auto dir = find_directory(fd, file_size);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (dir->offset > dir->end || dir->size > dir->end - dir->offset) return std::unexpected(not_a_zip());
  const std::uint64_t shift = dir->end - (dir->offset + dir->size);
  if (dir->count > dir->size / kCentralSize) return std::unexpected(not_a_zip());

  std::string bytes(static_cast<std::size_t>(dir->size), '\0');
  if (auto r = read_exact_at(fd, dir->offset + shift, bytes); !r) return std::unexpected(std::move(r.error()));

  std::vector<Record> out;
  out.reserve(static_cast<std::size_t>(dir->count));
  std::string_view rest = bytes;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    if (rest.size() < kCentralSize || le32(rest.data()) != kCentralSig) return std::unexpected(not_a_zip());
    const char* h = rest.data();
    const std::size_t name_len = le16(h + 28);
    const std::size_t extra_len = le16(h + 30);
    const std::size_t comment_len = le16(h + 32);
    const std::size_t whole = kCentralSize + name_len + extra_len + comment_len;
    if (whole > rest.size()) return std::unexpected(not_a_zip());

    Record rec;
    Entry& e = rec.entry;
    e.name.assign(h + kCentralSize, name_len);
    e.name_has_nul = e.name.find('\0') != std::string::npos;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.dos_date = (static_cast<std::uint32_t>(le16(h + 14)) << 16) | le16(h + 12);
    e.crc = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.size = le32(h + 24);
    rec.local_offset = le32(h + 42);
    Zip64Fields zip64(std::string_view(h + kCentralSize + name_len, extra_len));
    if (!zip64.apply(e.size) || !zip64.apply(e.compressed_size) || !zip64.apply(rec.local_offset)) {
      return std::unexpected(not_a_zip());
    }
    // Local headers come before the directory; this also keeps the shift
    // below from overflowing.
    if (rec.local_offset > dir->offset) return std::unexpected(not_a_zip());
    rec.local_offset += shift;
    out.push_back(std::move(rec));
    rest.remove_prefix(whole);
  }
  return out;
}

}  // namespace lvkw_core::util::zip_read
