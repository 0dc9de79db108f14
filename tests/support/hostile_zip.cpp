/*
 * Builds a ZIP in two passes. First minizip writes the entries in raw mode, which lets the
 * recorded sizes and checksums differ from the data. Then the finished file is read back, patch
 * overwrites names and methods in place, and the bytes are written out again. Each patch keeps the
 * length of its field, so the offsets in the archive stay valid.
 */
#include "tests/support/hostile_zip.hpp"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/le_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {
namespace {

// The high byte 3 names Unix as the maker, which gives the upper attribute bits the meaning of a
// Unix mode; the low byte 20 stands for ZIP version 2.0.
constexpr unsigned kMadeByUnix = (3u << 8) | 20u;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("hostile zip: " + what);
}

// Little-endian. The casts to unsigned char keep bytes from 0x80 up from being sign-extended: F0
// 00 reads as 240.
std::uint16_t get16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// Writes what minizip accepts: a NUL in a name becomes 'X' for now.
void write_entry(zipFile zf, const HostileEntry& e) {
  std::string name = e.name;
  // One character for one, so the name keeps its length and patch can put the real bytes over it.
  for (char& c : name) {
    if (c == '\0') c = 'X';
  }
  zip_fileinfo info{};
  unsigned made_by = 0;
  if (e.symlink) {
    info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
    made_by = kMadeByUnix;
  }
  const int method = e.deflate ? Z_DEFLATED : 0;
  const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
  const auto real_crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
  // The 1 after the compression level asks for raw mode: minizip stores the bytes as handed over,
  // so they are deflated beforehand and the size and CRC are supplied at closing.
  check(zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, made_by,
                                e.encrypted ? 1 : 0, 0) == ZIP_OK,
        "open " + name);
  check(zipWriteInFileInZip(zf, stored.data(), static_cast<unsigned>(stored.size())) == ZIP_OK, "write " + name);
  check(zipCloseFileInZipRaw64(zf, e.size.value_or(e.data.size()), e.crc.value_or(real_crc)) == ZIP_OK,
        "close " + name);
}

// Puts the real names and the patched methods into both headers of every
// entry.
void patch(std::string& bytes, const std::vector<HostileEntry>& entries) {
  // Searched from the back, since the end record closes the archive. Its field at offset 16 holds
  // the start of the central directory.
  const std::size_t end = bytes.rfind("PK\x05\x06");
  check(end != std::string::npos, "no end record");
  std::size_t central = get32(bytes, end + 16);
  for (const HostileEntry& e : entries) {
    check(get32(bytes, central) == 0x02014b50, "central header");
    const std::size_t local = get32(bytes, central + 42);
    const std::size_t name_len = get16(bytes, central + 28);
    // A different length would shift everything behind the name and break the recorded offsets.
    check(name_len == e.name.size(), "name length");
    bytes.replace(central + 46, name_len, e.name);
    bytes.replace(local + 30, name_len, e.name);
    if (e.method) {
      put16(bytes, central + 10, *e.method);
      put16(bytes, local + 8, *e.method);
    }
    // A central header is 46 fixed bytes, then name, extra field and comment. For "cut.txt" with
    // neither of the last two, the next header starts 53 bytes on.
    central += 46 + name_len + get16(bytes, central + 30) + get16(bytes, central + 32);
  }
}

}  // namespace

std::string raw_deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits ask zlib for a stream without header and trailer.
  check(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflate");
  // deflateBound gives room for the worst case, so a single call with Z_FINISH must reach the
  // stream's end.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  check(r == Z_STREAM_END, "deflate");
  out.resize(z.total_out);
  return out;
}

std::filesystem::path make_hostile_zip(const std::filesystem::path& file, const std::vector<HostileEntry>& entries) {
  zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  check(zf != nullptr, "create " + file.string());
  for (const HostileEntry& e : entries) write_entry(zf, e);
  // zipClose writes the central directory, so the file can be read back and patched only after it.
  check(zipClose(zf, nullptr) == ZIP_OK, "finish");
  std::string bytes = read_file(file);
  patch(bytes, entries);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  check(static_cast<bool>(out.flush()), "rewrite " + file.string());
  return file;
}

}  // namespace lvkw_test
