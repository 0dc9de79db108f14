#include "core/util/zip_read.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"
#include "core/util/zip_error.hpp"
#include "core/util/zip_io.hpp"

namespace lvkw_core::util::zip_read {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMaxReserve = 64ull << 20;
constexpr std::size_t kReadBuffer = 64 * 1024;

Error parse(std::string text) { return Error::parse(kWhat, std::move(text)); }

}  // namespace

// The descriptor and minizip's handle; minizip reads the file only through
// the callbacks below, which remember the last OS error.
struct ZipReader::State : ZipFileState<State> {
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

  // minizip reads headers a byte at a time: small reads are served from a
  // buffer, large ones go straight to the file. `file_pos` is where the
  // descriptor stands; the buffer holds the bytes just before it.
  std::vector<char> rbuf = std::vector<char>(kReadBuffer);
  std::size_t rpos = 0, rlen = 0;
  // The last read of the descriptor found the end of the file. minizip keeps
  // reading a byte at a time past the end of a damaged header (an extra
  // field longer than the file, 64 KiB at most); until the next seek those
  // reads are answered here instead of by one system call each.
  bool at_end = false;

  std::uint64_t position() const { return file_pos - (rlen - rpos); }

  std::size_t read_raw(char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size && !at_end) {
      const ssize_t n = ::read(fd.get(), out + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        last_errno = errno;
        break;
      }
      if (n == 0) {
        at_end = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    file_pos += done;
    return done;
  }

  static uLong read_file(voidpf, voidpf stream, void* buf, uLong size) {
    State& s = of(stream);
    char* out = static_cast<char*>(buf);
    std::size_t done = std::min<std::size_t>(size, s.rlen - s.rpos);
    std::memcpy(out, s.rbuf.data() + s.rpos, done);
    s.rpos += done;
    if (done == size) return size;
    if (size - done >= s.rbuf.size()) return static_cast<uLong>(done + s.read_raw(out + done, size - done));
    s.rlen = s.read_raw(s.rbuf.data(), s.rbuf.size());
    s.rpos = std::min<std::size_t>(size - done, s.rlen);
    std::memcpy(out + done, s.rbuf.data(), s.rpos);
    return static_cast<uLong>(done + s.rpos);
  }

  static ZPOS64_T tell_file(voidpf, voidpf stream) { return of(stream).position(); }

  static long seek_file(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    State& s = of(stream);
    std::uint64_t target = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) target = s.position() + offset;
    // Within the buffer: no system call.
    if (origin != ZLIB_FILEFUNC_SEEK_END && target <= s.file_pos && target >= s.file_pos - s.rlen) {
      s.rpos = static_cast<std::size_t>(target - (s.file_pos - s.rlen));
      return 0;
    }
    s.rpos = s.rlen = 0;
    s.at_end = false;
    const bool moved = origin == ZLIB_FILEFUNC_SEEK_END ? s.seek_fd(static_cast<off_t>(offset), SEEK_END)
                                                        : s.seek_fd(static_cast<off_t>(target), SEEK_SET);
    return moved ? 0 : -1;
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Error ZipReader::error_of(int code) const { return zip_error(code, state_->last_errno); }

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(parse("not a valid ZIP archive"));

  auto state = std::make_unique<State>();
  state->fd = std::move(fd);
  zlib_filefunc64_def io = zip_file_funcs(state.get());
  state->uf = unzOpen2_64(state.get(), &io);
  ZipReader reader(std::move(state));
  if (!reader.state_->uf) return std::unexpected(reader.error_of(UNZ_ERRNO));
  return reader;
}

Result<std::uint64_t> ZipReader::count() {
  unz_global_info64 info{};
  if (const int r = unzGetGlobalInfo64(state_->uf, &info); r != UNZ_OK) return std::unexpected(error_of(r));
  return static_cast<std::uint64_t>(info.number_entry);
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

Result<bool> ZipReader::find(std::string_view name) {
  auto more = first();
  while (more && *more) {
    auto e = entry();
    if (!e) return std::unexpected(e.error());
    if (e->name == name) return true;
    more = next();
  }
  return more;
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

Result<Entry> ZipReader::open_entry() {
  auto e = entry();
  if (!e) return std::unexpected(e.error());
  if (e->encrypted()) return std::unexpected(parse("encrypted entry"));
  if (e->method != 0 && e->method != Z_DEFLATED) {
    return std::unexpected(parse(fmt::format("unsupported compression method {}", e->method)));
  }
  state_->close_entry();
  if (const int r = unzOpenCurrentFile(state_->uf); r != UNZ_OK) return std::unexpected(error_of(r));
  state_->entry_open = true;
  return e;
}

Result<bool> ZipReader::read_open(const Entry& e, std::uint64_t limit, std::span<char> buf,
                                  const std::function<Result<void>(std::string_view)>& sink) {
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
  if (total != e.size) {
    state_->close_entry();
    return std::unexpected(parse("entry data shorter than recorded"));
  }
  state_->entry_open = false;
  if (const int r = unzCloseCurrentFile(state_->uf); r != UNZ_OK) return std::unexpected(error_of(r));
  return true;
}

Result<bool> ZipReader::read_to(std::uint64_t limit, const std::function<Result<void>(std::string_view)>& sink) {
  auto e = open_entry();
  if (!e) return std::unexpected(e.error());
  std::vector<char> buf(kChunk);
  return read_open(*e, limit, buf, sink);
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

std::optional<std::filesystem::path> entry_path(const std::filesystem::path& base, const char* name,
                                               std::size_t size) {
  const std::string_view raw(name, size);
  if (raw.empty() || raw.front() == '/' || raw.find('\0') != std::string_view::npos) return std::nullopt;
  std::string rel;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t slash = std::min(raw.find('/', start), raw.size());
    const std::string_view part = raw.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!rel.empty()) rel += '/';
      rel += utf8::lossy(part);
    }
    start = slash + 1;
  }
  if (rel.empty()) return std::nullopt;
  return paths::safe_join(base, rel);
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
