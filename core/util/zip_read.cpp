#include "core/util/zip_read.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/util/unique_fd.hpp"

namespace lvkw_core::util::zip_read {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMaxReserve = 64ull << 20;

Error parse(std::string text) { return Error::parse(kWhat, std::move(text)); }

}  // namespace

// The descriptor and minizip's handle; minizip reads the file only through
// the callbacks below, which remember the last OS error.
struct ZipReader::State {
  UniqueFd fd;
  int last_errno = 0;
  unzFile uf = nullptr;
  bool entry_open = false;

  ~State() {
    close_entry();
    if (uf) unzClose(uf);
  }
  void close_entry() {
    if (entry_open) unzCloseCurrentFile(uf);
    entry_open = false;
  }

  static State& of(voidpf stream) { return *static_cast<State*>(stream); }

  static voidpf open_file(voidpf opaque, const void*, int) { return opaque; }

  static uLong read_file(voidpf, voidpf stream, void* buf, uLong size) {
    State& s = of(stream);
    uLong done = 0;
    while (done < size) {
      const ssize_t n = ::read(s.fd.get(), static_cast<char*>(buf) + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        s.last_errno = errno;
        break;
      }
      if (n == 0) break;
      done += static_cast<uLong>(n);
    }
    return done;
  }

  static uLong write_file(voidpf, voidpf stream, const void*, uLong) {
    of(stream).last_errno = EBADF;
    return 0;
  }

  static ZPOS64_T tell_file(voidpf, voidpf stream) {
    State& s = of(stream);
    const off_t pos = ::lseek(s.fd.get(), 0, SEEK_CUR);
    if (pos < 0) {
      s.last_errno = errno;
      return static_cast<ZPOS64_T>(-1);
    }
    return static_cast<ZPOS64_T>(pos);
  }

  static long seek_file(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    State& s = of(stream);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
    if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
    if (::lseek(s.fd.get(), static_cast<off_t>(offset), whence) < 0) {
      s.last_errno = errno;
      return -1;
    }
    return 0;
  }

  static int close_file(voidpf, voidpf) { return 0; }  // the descriptor is ours
  static int error_file(voidpf, voidpf stream) { return of(stream).last_errno; }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Error ZipReader::error_of(int code) const {
  switch (code) {
    case UNZ_BADZIPFILE: return parse("not a valid ZIP archive");
    case UNZ_CRCERROR: return parse("CRC-32 mismatch");
    case UNZ_ERRNO:
      // A short read without an OS error is a file that ends too early.
      if (state_->last_errno == 0) return parse("not a valid ZIP archive");
      return parse(std::error_code(state_->last_errno, std::generic_category()).message());
    case Z_STREAM_ERROR:
    case Z_DATA_ERROR:
    case Z_MEM_ERROR:
    case Z_BUF_ERROR:
    case Z_VERSION_ERROR: return parse("damaged compressed data");
    default: return parse(fmt::format("ZIP library error {}", code));
  }
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(parse("not a valid ZIP archive"));

  auto state = std::make_unique<State>();
  state->fd = std::move(fd);
  zlib_filefunc64_def io{};
  io.zopen64_file = &State::open_file;
  io.zread_file = &State::read_file;
  io.zwrite_file = &State::write_file;
  io.ztell64_file = &State::tell_file;
  io.zseek64_file = &State::seek_file;
  io.zclose_file = &State::close_file;
  io.zerror_file = &State::error_file;
  io.opaque = state.get();
  state->uf = unzOpen2_64(state.get(), &io);
  ZipReader reader(std::move(state));
  if (!reader.state_->uf) return std::unexpected(reader.error_of(UNZ_ERRNO));
  return reader;
}

Result<bool> ZipReader::first() {
  state_->close_entry();
  unz_global_info64 info{};
  if (const int r = unzGetGlobalInfo64(state_->uf, &info); r != UNZ_OK) return std::unexpected(error_of(r));
  if (info.number_entry == 0) return false;
  const int r = unzGoToFirstFile(state_->uf);
  if (r == UNZ_END_OF_LIST_OF_FILE) return false;
  if (r != UNZ_OK) return std::unexpected(error_of(r));
  return true;
}

Result<bool> ZipReader::next() {
  state_->close_entry();
  const int r = unzGoToNextFile(state_->uf);
  if (r == UNZ_END_OF_LIST_OF_FILE) return false;
  if (r != UNZ_OK) return std::unexpected(error_of(r));
  return true;
}

Result<Entry> ZipReader::entry() {
  unz_file_info64 info{};
  if (const int r = unzGetCurrentFileInfo64(state_->uf, &info, nullptr, 0, nullptr, 0, nullptr, 0); r != UNZ_OK) {
    return std::unexpected(error_of(r));
  }
  // Ask the length first, then read the name into a buffer of that size
  // (and one NUL, so that strlen finds a NUL inside the name).
  std::string buf(info.size_filename + 1, '\0');
  if (const int r = unzGetCurrentFileInfo64(state_->uf, &info, buf.data(), info.size_filename + 1, nullptr, 0,
                                            nullptr, 0);
      r != UNZ_OK) {
    return std::unexpected(error_of(r));
  }
  Entry e;
  e.name_has_nul = std::strlen(buf.c_str()) != info.size_filename;
  buf.resize(info.size_filename);
  e.name = std::move(buf);
  e.size = info.uncompressed_size;
  e.compressed_size = info.compressed_size;
  e.method = static_cast<std::uint16_t>(info.compression_method);
  e.flags = static_cast<std::uint16_t>(info.flag);
  e.crc = static_cast<std::uint32_t>(info.crc);
  e.dos_date = static_cast<std::uint32_t>(info.dosDate);
  return e;
}

Result<bool> ZipReader::read_to(std::uint64_t limit, const std::function<Result<void>(std::string_view)>& sink) {
  auto e = entry();
  if (!e) return std::unexpected(e.error());
  if (e->encrypted()) return std::unexpected(parse("encrypted entry"));
  if (e->method != 0 && e->method != Z_DEFLATED) {
    return std::unexpected(parse(fmt::format("unsupported compression method {}", e->method)));
  }
  state_->close_entry();
  if (const int r = unzOpenCurrentFile(state_->uf); r != UNZ_OK) return std::unexpected(error_of(r));
  state_->entry_open = true;

  std::vector<char> buf(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    // Never decompress more than one byte past the limit.
    const std::uint64_t room = limit - std::min(total, limit);
    const auto want = static_cast<unsigned>(std::min<std::uint64_t>(buf.size(), room == UINT64_MAX ? room : room + 1));
    const int n = unzReadCurrentFile(state_->uf, buf.data(), want);
    if (n < 0) {
      state_->close_entry();
      return std::unexpected(error_of(n));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) {
      state_->close_entry();
      return false;
    }
    if (auto s = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !s) {
      state_->close_entry();
      return std::unexpected(s.error());
    }
  }
  if (total != e->size) {
    state_->close_entry();
    return std::unexpected(parse("entry data shorter than recorded"));
  }
  state_->entry_open = false;
  if (const int r = unzCloseCurrentFile(state_->uf); r != UNZ_OK) return std::unexpected(error_of(r));
  return true;
}

Result<std::optional<std::string>> ZipReader::read(std::uint64_t limit) {
  auto e = entry();
  if (!e) return std::unexpected(e.error());
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min({e->size, limit, kMaxReserve})));
  auto r = read_to(limit, [&](std::string_view piece) -> Result<void> {
    out.append(piece);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Result<std::vector<Entry>> entries(ZipReader& reader) {
  std::vector<Entry> out;
  auto more = reader.first();
  while (more && *more) {
    auto e = reader.entry();
    if (!e) return std::unexpected(e.error());
    if (e->encrypted()) return std::unexpected(Error::parse(kWhat, std::string("encrypted entry")));
    out.push_back(std::move(*e));
    more = reader.next();
  }
  if (!more) return std::unexpected(more.error());
  return out;
}

}  // namespace lvkw_core::util::zip_read
