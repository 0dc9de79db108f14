#include "core/util/zip_write.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/util/zip_error.hpp"
#include "core/util/zip_io.hpp"

namespace lvkw_core::util::zip_write {
namespace {

// Small writes (headers) are gathered; minizip hands data over in large
// pieces, which go straight to the file.
constexpr std::size_t kBuffer = 8192;

// Compressed output is handed to minizip in pieces of this size.
constexpr std::size_t kDeflateOut = 256 * 1024;

// "Made by" Unix, ZIP 2.0: Info-ZIP's tools take names from an MS-DOS
// origin for code page 437 even when the UTF-8 flag is set.
constexpr uLong kMadeBy = (3 << 8) | 20;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t get_le(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool pread_all(int fd, char* buf, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buf, size, at);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    buf += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool pwrite_all(int fd, std::string_view data, off_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
}

}  // namespace

std::uint32_t dos_date(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds || *unix_seconds < 0) return kDosEpoch;
  const auto t = static_cast<std::time_t>(*unix_seconds);
  std::tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr) return kDosEpoch;
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 1980 || year > 2107) return kDosEpoch;
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  const auto time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return (date << 16) | time;
}

// The descriptor, the write buffer and minizip's handle; minizip writes the
// file only through the callbacks below, which remember the last OS error.
struct ZipWriter::State : ZipFileState<State> {
  std::filesystem::path path;
  std::vector<char> buf;
  bool discard = false;  // abandoned: drop whatever minizip still writes
  std::uint64_t entries = 0;
  zipFile zf = nullptr;

  // Deflated entries are compressed here, by one deflate state that every
  // entry reuses (minizip would make and free one per entry, and the heap
  // grows and shrinks with it), and handed to minizip as raw data.
  z_stream deflater{};
  bool deflater_ready = false;
  bool raw_open = false;     // a deflated entry is open
  uLong crc = 0;             // of its uncompressed data
  std::uint64_t in_size = 0; // its uncompressed size
  std::vector<unsigned char> out;

  ~State() {
    if (deflater_ready) deflateEnd(&deflater);
    if (zf) {
      // minizip has no way to abandon an archive but closing it; its last
      // writes go nowhere.
      discard = true;
      zipClose(zf, nullptr);
    }
  }

  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        last_errno = errno;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      file_pos += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  bool flush() {
    if (buf.empty()) return true;
    const bool ok = write_all(buf.data(), buf.size());
    buf.clear();
    return ok;
  }

  static uLong write_file(voidpf, voidpf stream, const void* data, uLong size) {
    State& s = of(stream);
    if (s.discard) return size;
    const char* p = static_cast<const char*>(data);
    if (s.buf.size() + size > kBuffer && !s.flush()) return 0;
    if (size >= kBuffer) return s.write_all(p, size) ? size : 0;
    s.buf.insert(s.buf.end(), p, p + size);
    return size;
  }

  static ZPOS64_T tell_file(voidpf, voidpf stream) {
    const State& s = of(stream);
    return s.file_pos + s.buf.size();
  }

  static long seek_file(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    State& s = of(stream);
    if (s.discard) return 0;
    if (!s.flush()) return -1;
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
    if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
    return s.seek_fd(static_cast<off_t>(offset), whence) ? 0 : -1;
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Error ZipWriter::error_of(int code) const {
  if (state_->last_errno != 0) return Error::io_errno(state_->path, state_->last_errno);
  return zip_error(code, 0);
}

Result<ZipWriter> ZipWriter::create(UniqueFd fd, const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->fd = std::move(fd);
  state->path = path;
  state->buf.reserve(kBuffer);
  zlib_filefunc64_def io = zip_file_funcs(state.get());
  state->zf = zipOpen2_64(state.get(), APPEND_STATUS_CREATE, nullptr, &io);
  ZipWriter writer(std::move(state));
  if (!writer.state_->zf) return std::unexpected(writer.error_of(ZIP_INTERNALERROR));
  return writer;
}

// Runs the deflater over its pending input (or to the end with Z_FINISH) and
// hands what comes out to minizip.
Result<void> ZipWriter::pump(int flush) {
  State& s = *state_;
  for (;;) {
    s.deflater.next_out = s.out.data();
    s.deflater.avail_out = static_cast<uInt>(s.out.size());
    const int z = deflate(&s.deflater, flush);
    if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) return std::unexpected(zip_error(ZIP_INTERNALERROR, 0));
    const std::size_t made = s.out.size() - s.deflater.avail_out;
    if (made > 0) {
      const int r = zipWriteInFileInZip(s.zf, s.out.data(), static_cast<unsigned>(made));
      if (r != ZIP_OK) return std::unexpected(error_of(r));
    }
    if (flush == Z_FINISH ? z == Z_STREAM_END : s.deflater.avail_in == 0 && s.deflater.avail_out != 0) return {};
  }
}

// Ends the open deflated entry: the rest of its data, then its CRC-32 and sizes.
Result<void> ZipWriter::close_raw() {
  State& s = *state_;
  if (!s.raw_open) return {};
  s.raw_open = false;
  s.deflater.next_in = nullptr;
  s.deflater.avail_in = 0;
  if (auto r = pump(Z_FINISH); !r) return r;
  const int r = zipCloseFileInZipRaw64(s.zf, s.in_size, s.crc);
  if (r != ZIP_OK) return std::unexpected(error_of(r));
  return {};
}

Result<void> ZipWriter::begin(std::string_view name, const EntryOptions& options) {
  State& s = *state_;
  if (auto closed = close_raw(); !closed) return closed;
  const std::string c_name(name);
  zip_fileinfo info{};
  info.dosDate = options.dos_date;
  const bool deflate = options.method == Method::Deflated;
  if (deflate) {
    const int z = s.deflater_ready ? deflateReset(&s.deflater)
                                   : deflateInit2(&s.deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS,
                                                  DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    if (z != Z_OK) return std::unexpected(zip_error(ZIP_INTERNALERROR, 0));
    s.deflater_ready = true;
    s.out.resize(kDeflateOut);
  }
  // raw = 1 for deflated entries: minizip writes the method and level flags
  // as for its own deflate, and takes our compressed data as it is.
  const int r = zipOpenNewFileInZip4_64(s.zf, c_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0,
                                        deflate ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                        kMadeBy, is_ascii(name) ? 0 : 0x0800, options.zip64 ? 1 : 0);
  if (r != ZIP_OK) return std::unexpected(error_of(r));
  ++s.entries;
  s.raw_open = deflate;
  s.crc = crc32(0L, Z_NULL, 0);
  s.in_size = 0;
  return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
  State& s = *state_;
  // zlib and zipWriteInFileInZip take unsigned lengths.
  constexpr std::size_t kPiece = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    if (s.raw_open) {
      s.crc = crc32(s.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
      s.in_size += n;
      s.deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      s.deflater.avail_in = static_cast<uInt>(n);
      if (auto r = pump(Z_NO_FLUSH); !r) return r;
    } else {
      const int r = zipWriteInFileInZip(s.zf, bytes.data(), static_cast<unsigned>(n));
      if (r != ZIP_OK) return std::unexpected(error_of(r));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

// minizip marks an entry count of 65,535 or more as "see the ZIP64 end
// record" (0xFFFF) but writes that record only for archives past 4 GiB;
// other readers then look for entries that are not there. The record and
// its locator go in before the end record.
Result<void> ZipWriter::add_zip64_end() {
  State& s = *state_;
  if (s.entries < 0xFFFF) return {};
  constexpr std::size_t kEnd = 22, kLocator = 20;
  const int fd = s.fd.get();
  const std::uint64_t size = s.file_pos;
  char end[kEnd];
  char locator[4] = {};
  if (size < kEnd + kLocator || !pread_all(fd, end, kEnd, static_cast<off_t>(size - kEnd)) ||
      !pread_all(fd, locator, 4, static_cast<off_t>(size - kEnd - kLocator))) {
    return std::unexpected(Error::io_errno(s.path, s.last_errno ? s.last_errno : EIO));
  }
  if (std::string_view(end, 4) != "PK\x05\x06") return std::unexpected(zip_error(ZIP_INTERNALERROR, 0));
  if (std::string_view(locator, 4) == "PK\x06\x07") return {};  // minizip wrote it
  const std::uint64_t cd_size = get_le(end + 12, 4);
  const std::uint64_t cd_offset = get_le(end + 16, 4);
  const std::uint64_t record_at = size - kEnd;
  std::string tail;
  put_le(tail, 0x06064b50, 4);  // ZIP64 end of central directory record
  put_le(tail, 44, 8);
  put_le(tail, kMadeBy, 2);
  put_le(tail, 45, 2);
  put_le(tail, 0, 4);
  put_le(tail, 0, 4);
  put_le(tail, s.entries, 8);
  put_le(tail, s.entries, 8);
  put_le(tail, cd_size, 8);
  put_le(tail, cd_offset, 8);
  put_le(tail, 0x07064b50, 4);  // its locator
  put_le(tail, 0, 4);
  put_le(tail, record_at, 8);
  put_le(tail, 1, 4);
  tail.append(end, kEnd);  // the end record as minizip wrote it
  if (!pwrite_all(fd, tail, static_cast<off_t>(record_at))) return std::unexpected(Error::io_errno(s.path, errno));
  s.file_pos = record_at + tail.size();
  return {};
}

Result<void> ZipWriter::finish() {
  if (auto closed = close_raw(); !closed) return closed;
  const int r = zipClose(state_->zf, nullptr);
  state_->zf = nullptr;
  if (r != ZIP_OK) return std::unexpected(error_of(r));
  if (!state_->flush()) return std::unexpected(error_of(ZIP_ERRNO));
  if (auto z = add_zip64_end(); !z) return z;
  if (::fsync(state_->fd.get()) != 0) return std::unexpected(Error::io_errno(state_->path, errno));
  if (::close(state_->fd.release()) != 0) return std::unexpected(Error::io_errno(state_->path, errno));
  return {};
}

}  // namespace lvkw_core::util::zip_write
