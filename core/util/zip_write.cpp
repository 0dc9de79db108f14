#include "core/util/zip_write.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/util/zip_error.hpp"

namespace lvkw_core::util::zip_write {
namespace {

// Small writes (headers) are gathered; minizip hands data over in large
// pieces, which go straight to the file.
constexpr std::size_t kBuffer = 8192;

// "Made by" Unix, ZIP 2.0: Info-ZIP's tools take names from an MS-DOS
// origin for code page 437 even when the UTF-8 flag is set.
constexpr uLong kMadeBy = (3 << 8) | 20;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
struct ZipWriter::State {
  UniqueFd fd;
  std::filesystem::path path;
  std::vector<char> buf;
  std::uint64_t file_pos = 0;  // where the descriptor stands
  int last_errno = 0;
  bool discard = false;  // abandoned: drop whatever minizip still writes
  zipFile zf = nullptr;

  ~State() {
    if (zf) {
      // minizip has no way to abandon an archive but closing it; its last
      // writes go nowhere.
      discard = true;
      zipClose(zf, nullptr);
    }
  }

  static State& of(voidpf stream) { return *static_cast<State*>(stream); }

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

  static voidpf open_file(voidpf opaque, const void*, int) { return opaque; }

  static uLong read_file(voidpf, voidpf stream, void*, uLong) {
    of(stream).last_errno = EBADF;
    return 0;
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
    const off_t pos = ::lseek(s.fd.get(), static_cast<off_t>(offset), whence);
    if (pos < 0) {
      s.last_errno = errno;
      return -1;
    }
    s.file_pos = static_cast<std::uint64_t>(pos);
    return 0;
  }

  static int close_file(voidpf, voidpf) { return 0; }  // the descriptor is ours
  static int error_file(voidpf, voidpf stream) { return of(stream).last_errno; }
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
  zlib_filefunc64_def io{};
  io.zopen64_file = &State::open_file;
  io.zread_file = &State::read_file;
  io.zwrite_file = &State::write_file;
  io.ztell64_file = &State::tell_file;
  io.zseek64_file = &State::seek_file;
  io.zclose_file = &State::close_file;
  io.zerror_file = &State::error_file;
  io.opaque = state.get();
  state->zf = zipOpen2_64(state.get(), APPEND_STATUS_CREATE, nullptr, &io);
  ZipWriter writer(std::move(state));
  if (!writer.state_->zf) return std::unexpected(writer.error_of(ZIP_INTERNALERROR));
  return writer;
}

Result<void> ZipWriter::begin(std::string_view name, const EntryOptions& options) {
  const std::string c_name(name);
  zip_fileinfo info{};
  info.dosDate = options.dos_date;
  const bool deflate = options.method == Method::Deflated;
  const int r = zipOpenNewFileInZip4_64(state_->zf, c_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 0,
                                        -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeBy,
                                        is_ascii(name) ? 0 : 0x0800, options.zip64 ? 1 : 0);
  if (r != ZIP_OK) return std::unexpected(error_of(r));
  return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
  // zipWriteInFileInZip takes an unsigned length.
  constexpr std::size_t kPiece = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    const int r = zipWriteInFileInZip(state_->zf, bytes.data(), static_cast<unsigned>(n));
    if (r != ZIP_OK) return std::unexpected(error_of(r));
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> ZipWriter::finish() {
  const int r = zipClose(state_->zf, nullptr);
  state_->zf = nullptr;
  if (r != ZIP_OK) return std::unexpected(error_of(r));
  if (!state_->flush()) return std::unexpected(error_of(ZIP_ERRNO));
  if (::fsync(state_->fd.get()) != 0) return std::unexpected(Error::io_errno(state_->path, errno));
  if (::close(state_->fd.release()) != 0) return std::unexpected(Error::io_errno(state_->path, errno));
  return {};
}

}  // namespace lvkw_core::util::zip_write
