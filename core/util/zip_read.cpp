#include "core/util/zip_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include <fmt/format.h>

#include "core/util/safe_path.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::util::zip_read {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMaxReserve = 64ull << 20;
constexpr std::size_t kInputBuffer = 256 * 1024;
constexpr std::uint16_t kStored = 0;
// The codes these calls out of order have always been reported with.
constexpr int kNoEntry = -100;
constexpr int kNotOpen = -102;

Error parse(std::string text) { return Error::parse(kWhat, std::move(text)); }
Error out_of_order(int code) { return parse(fmt::format("ZIP library error {}", code)); }

}  // namespace

struct ZipReader::State {
  UniqueFd fd;
  std::vector<Record> records;
  std::size_t at = 0;  // the current record; records.size() when none

  // Names to their first record, built by the first find.
  std::unordered_map<std::string_view, std::size_t> by_name;
  bool indexed = false;

  // The entry opened by open_entry: where its data stands and how many
  // stored bytes are left. One inflate state serves every entry.
  bool open = false;
  std::uint64_t data_at = 0;
  std::uint64_t left = 0;
  z_stream z{};
  bool z_ready = false;
  std::vector<char> in;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (z_ready) inflateEnd(&z);
  }

  bool has_current() const { return at < records.size(); }

  Result<void> start_inflate() {
    if (in.empty()) in.resize(kInputBuffer);
    const int r = z_ready ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
    if (r != Z_OK) return std::unexpected(parse("damaged compressed data"));
    z_ready = true;
    z.avail_in = 0;
    return {};
  }

  // Up to `out.size()` bytes of the open entry's data; 0 at its end.
  Result<std::size_t> read_stored(std::span<char> out) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left));
    if (n == 0) return std::size_t{0};
    if (auto r = read_exact_at(fd.get(), data_at, out.first(n)); !r) return std::unexpected(std::move(r.error()));
    data_at += n;
    left -= n;
    return n;
  }

  // Inflates into `out` until it is full or the stream ends; `ended` turns
  // true at the stream's end or when the stored bytes ran out.
  Result<std::size_t> read_deflated(std::span<char> out, bool& ended) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    while (z.avail_out > 0 && !ended) {
      if (z.avail_in == 0 && left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), left));
        if (auto r = read_exact_at(fd.get(), data_at, std::span<char>(in.data(), n)); !r) {
          return std::unexpected(std::move(r.error()));
        }
        data_at += n;
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
      }
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended = true;
      } else if (r == Z_BUF_ERROR && z.avail_in == 0 && left == 0) {
        ended = true;  // the stored stream stops before its end: short
      } else if (r != Z_OK) {
        return std::unexpected(parse("damaged compressed data"));
      }
    }
    return out.size() - z.avail_out;
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(parse("not a valid ZIP archive"));
  auto records = read_central(fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!records) return std::unexpected(std::move(records.error()));
  auto state = std::make_unique<State>();
  state->fd = std::move(fd);
  state->records = std::move(*records);
  state->at = state->records.size();
  return ZipReader(std::move(state));
}

Result<std::uint64_t> ZipReader::count() { return static_cast<std::uint64_t>(state_->records.size()); }

Result<bool> ZipReader::first() {
  state_->open = false;
  state_->at = 0;
  return state_->has_current();
}

Result<bool> ZipReader::next() {
  state_->open = false;
  if (state_->has_current()) ++state_->at;
  return state_->has_current();
}

Result<bool> ZipReader::find(std::string_view name) {
  State& s = *state_;
  s.open = false;
  if (!s.indexed) {
    s.by_name.reserve(s.records.size());
    for (std::size_t i = 0; i < s.records.size(); ++i) s.by_name.try_emplace(s.records[i].entry.name, i);
    s.indexed = true;
  }
  const auto it = s.by_name.find(name);
  s.at = it == s.by_name.end() ? s.records.size() : it->second;
  return s.has_current();
}

Result<Entry> ZipReader::entry() {
  if (!state_->has_current()) return std::unexpected(out_of_order(kNoEntry));
  return state_->records[state_->at].entry;
}

Result<Entry> ZipReader::open_entry() {
  State& s = *state_;
  s.open = false;
  if (!s.has_current()) return std::unexpected(out_of_order(kNoEntry));
  const Record& rec = s.records[s.at];
  const Entry& e = rec.entry;
  if (e.encrypted()) return std::unexpected(parse("encrypted entry"));
  if (e.method != kStored && e.method != Z_DEFLATED) {
    return std::unexpected(parse(fmt::format("unsupported compression method {}", e.method)));
  }
  auto data_at = data_offset(s.fd.get(), rec);
  if (!data_at) return std::unexpected(std::move(data_at.error()));
  s.data_at = *data_at;
  s.left = e.method == kStored ? std::min(e.compressed_size, e.size) : e.compressed_size;
  if (e.method != kStored) {
    if (auto r = s.start_inflate(); !r) return std::unexpected(std::move(r.error()));
  }
  s.open = true;
  return e;
}

Result<bool> ZipReader::read_open(const Entry& e, std::uint64_t limit, std::span<char> buf,
                                  const std::function<Result<void>(std::string_view)>& sink) {
  State& s = *state_;
  if (!s.open) return std::unexpected(out_of_order(kNotOpen));
  s.open = false;
  std::uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ended = false;
  for (;;) {
    // Never more than the recorded size, nor more than one byte past the
    // limit.
    const std::uint64_t room = limit - std::min(total, limit);
    const std::uint64_t want =
        std::min<std::uint64_t>({buf.size(), room == UINT64_MAX ? room : room + 1, e.size - total});
    if (want == 0) break;
    const std::span<char> out = buf.first(static_cast<std::size_t>(want));
    auto n = e.method == kStored ? s.read_stored(out) : s.read_deflated(out, ended);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*n));
    total += *n;
    if (total > limit) return false;
    if (auto r = sink(std::string_view(buf.data(), *n)); !r) return std::unexpected(std::move(r.error()));
  }
  if (total != e.size) return std::unexpected(parse("entry data shorter than recorded"));
  if (static_cast<std::uint32_t>(crc) != e.crc) return std::unexpected(parse("CRC-32 mismatch"));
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
  return safe_path::safe_join(base, rel);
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
