#include "core/util/tar_xz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"
#include "core/util/xz_stream.hpp"

namespace lvkw_core::util::tar_xz {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kOutputBuffer = 128 * 1024;

Error too_large() { return Error::unsupported("archive too large"); }

// The decompressed stream as libarchive reads it, with the optional cut.
struct Source {
  XzStream xz;
  std::optional<std::uint64_t> cut;
  std::uint64_t delivered = 0;
  bool cut_probed = false;
  bool past_cut = false;  // data (or a read error) was found past the cut
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kOutputBuffer);

  // At the cut: is there anything past it? Asked once.
  void probe() {
    if (cut_probed) return;
    cut_probed = true;
    char one;
    const auto r = xz.read(std::span<char>(&one, 1));
    past_cut = !r || *r > 0;
  }

  static la_ssize_t read(struct archive* a, void* self, const void** out) {
    Source& s = *static_cast<Source*>(self);
    std::size_t want = kOutputBuffer;
    if (s.cut) {
      if (s.delivered >= *s.cut) {
        s.probe();
        return 0;
      }
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *s.cut - s.delivered));
    }
    const auto r = s.xz.read(std::span<char>(s.buffer.get(), want));
    if (!r) {
      archive_set_error(a, EIO, "%s", r.error().c_str());
      return -1;
    }
    s.delivered += *r;
    *out = s.buffer.get();
    return static_cast<la_ssize_t>(*r);
  }
};

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

std::string reader_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("unreadable tar data");
}

// Raw path components with empty and "." components dropped.
std::vector<std::string_view> components(std::string_view raw) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t slash = std::min(raw.find('/', start), raw.size());
    const std::string_view c = raw.substr(start, slash - start);
    if (!c.empty() && c != ".") out.push_back(c);
    start = slash + 1;
  }
  return out;
}

// A link target we refuse: empty, absolute, a ".." segment, or nothing but
// "." and empty segments (a link to its own folder).
bool unsafe_link_target(std::string_view text) {
  if (text.empty() || text.front() == '/') return true;
  bool named = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view seg = text.substr(start, slash - start);
    if (seg == "..") return true;
    if (!seg.empty() && seg != ".") named = true;
    start = slash + 1;
  }
  return !named;
}

const char* first_of(const char* a, const char* b) { return a ? a : b; }

struct Timestamp {
  bool set = false;
  timespec mtime{};
};

Timestamp entry_time(struct archive_entry* e) {
  if (!archive_entry_mtime_is_set(e)) return {};
  return {true, {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
}

// A folder whose mode and time are applied once every entry is in (a
// read-only folder must still receive its entries).
struct FolderFixup {
  std::vector<std::string> path;
  mode_t mode;
  Timestamp time;
};

class Unpacker {
 public:
  Unpacker(const fs::path& dest, UniqueFd dest_fd, const Options& options)
      : dest_(dest), dest_fd_(std::move(dest_fd)), options_(options) {}

  Result<void> entry(struct archive* a, struct archive_entry* e, std::string_view raw, const std::string& text);
  Result<void> finish_folders();

 private:
  Error io(int err) const { return Error::io_errno(dest_, err); }
  Error unsafe(const std::string& text) const { return Error::other("unsafe tar entry: " + text); }

  // The folder that receives an entry, walked from dest component by
  // component; missing folders are made.
  Result<int> parent_of(const std::vector<std::string_view>& comps, const std::string& text);
  Result<UniqueFd> open_folder(int at, const std::string& name, const std::string& text, bool create);
  // Removes a non-folder of that name; a folder is an error.
  Result<void> clear_name(int at, const std::string& name);
  Result<void> write_file(struct archive* a, struct archive_entry* e, int at, const std::string& name);
  Result<void> count(std::uint64_t bytes);

  fs::path dest_;
  UniqueFd dest_fd_;
  const Options& options_;
  std::uint64_t written_ = 0;
  std::vector<FolderFixup> folders_;
  // The last parent folder walked to: entries come grouped by folder.
  std::vector<std::string> cached_path_;
  UniqueFd cached_fd_;
};

Result<UniqueFd> Unpacker::open_folder(int at, const std::string& name, const std::string& text, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    const int err = errno;
    if (err == ENOENT && create && attempt == 0) {
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(io(errno));
      continue;
    }
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(unsafe(text));
    }
    return std::unexpected(io(err));
  }
  return std::unexpected(io(ENOENT));
}

Result<int> Unpacker::parent_of(const std::vector<std::string_view>& comps, const std::string& text) {
  const std::size_t depth = comps.size() - 1;
  if (depth == 0) return dest_fd_.get();
  if (cached_fd_ && cached_path_.size() == depth &&
      std::equal(cached_path_.begin(), cached_path_.end(), comps.begin())) {
    return cached_fd_.get();
  }
  cached_fd_.reset();
  cached_path_.clear();
  UniqueFd cur;
  for (std::size_t i = 0; i < depth; ++i) {
    auto next = open_folder(cur ? cur.get() : dest_fd_.get(), std::string(comps[i]), text, true);
    if (!next) return std::unexpected(next.error());
    cur = std::move(*next);
  }
  cached_path_.assign(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(depth));
  cached_fd_ = std::move(cur);
  return cached_fd_.get();
}

Result<void> Unpacker::clear_name(int at, const std::string& name) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(io(errno));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(io(EISDIR));
  if (::unlinkat(at, name.c_str(), 0) != 0) return std::unexpected(io(errno));
  return {};
}

Result<void> Unpacker::count(std::uint64_t bytes) {
  if (bytes > options_.max_written - std::min(written_, options_.max_written)) return std::unexpected(too_large());
  written_ += bytes;
  return {};
}

Result<void> Unpacker::write_file(struct archive* a, struct archive_entry* e, int at, const std::string& name) {
  if (auto r = clear_name(at, name); !r) return r;
  UniqueFd fd(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(io(errno));
  std::uint64_t end = 0;  // logical size so far; holes of sparse entries count
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(Error::io_detail(dest_, reader_text(a)));
    if (offset < 0) return std::unexpected(io(EINVAL));
    const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
    if (block_end > end) {
      if (auto c = count(block_end - end); !c) return c;
      end = block_end;
    }
    const char* p = static_cast<const char*>(block);
    off_t at_offset = static_cast<off_t>(offset);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd.get(), p, size, at_offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io(errno));
      }
      p += n;
      size -= static_cast<std::size_t>(n);
      at_offset += n;
    }
  }
  // A sparse entry may end in a hole.
  if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0 &&
      static_cast<std::uint64_t>(archive_entry_size(e)) > end) {
    const auto size = static_cast<std::uint64_t>(archive_entry_size(e));
    if (auto c = count(size - end); !c) return c;
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return std::unexpected(io(errno));
  }
  if (::fchmod(fd.get(), archive_entry_perm(e) & 0777) != 0) return std::unexpected(io(errno));
  if (const Timestamp t = entry_time(e); t.set) {
    const timespec times[2] = {{0, UTIME_OMIT}, t.mtime};
    if (::futimens(fd.get(), times) != 0) return std::unexpected(io(errno));
  }
  if (::close(fd.release()) != 0) return std::unexpected(io(errno));
  return {};
}

Result<void> Unpacker::entry(struct archive* a, struct archive_entry* e, std::string_view raw,
                             const std::string& text) {
  if (first_of(archive_entry_hardlink(e), archive_entry_hardlink_utf8(e))) {
    return std::unexpected(Error::other("unsafe tar entry (hard link): " + text));
  }
  const mode_t type = archive_entry_filetype(e);
  const char* link = nullptr;
  if (type == AE_IFLNK) {
    link = first_of(archive_entry_symlink(e), archive_entry_symlink_utf8(e));
    const std::string link_text = entry_text(link ? link : "");
    if (unsafe_link_target(link_text)) {
      return std::unexpected(Error::other(fmt::format("unsafe tar entry (link target): {} -> {}", text, link_text)));
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return std::unexpected(Error::other("unsafe tar entry (special file): " + text));
  }

  const auto comps = components(raw);
  if (std::find(comps.begin(), comps.end(), "..") != comps.end()) return std::unexpected(unsafe(text));
  if (comps.empty()) return {};  // only "/" and ".": nothing to write

  const auto parent = parent_of(comps, text);
  if (!parent) return std::unexpected(parent.error());
  const std::string name(comps.back());

  if (type == AE_IFDIR) {
    if (::mkdirat(*parent, name.c_str(), 0700) != 0) {
      if (errno != EEXIST) return std::unexpected(io(errno));
      struct stat st {};
      if (::fstatat(*parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io(errno));
      if (!S_ISDIR(st.st_mode)) {
        if (auto r = clear_name(*parent, name); !r) return r;
        if (::mkdirat(*parent, name.c_str(), 0700) != 0) return std::unexpected(io(errno));
      }
    }
    folders_.push_back({std::vector<std::string>(comps.begin(), comps.end()), archive_entry_perm(e), entry_time(e)});
    return {};
  }
  if (type == AE_IFLNK) {
    if (auto r = clear_name(*parent, name); !r) return r;
    if (::symlinkat(link, *parent, name.c_str()) != 0) return std::unexpected(io(errno));
    if (const Timestamp t = entry_time(e); t.set) {
      const timespec times[2] = {{0, UTIME_OMIT}, t.mtime};
      if (::utimensat(*parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io(errno));
    }
    return {};
  }
  return write_file(a, e, *parent, name);
}

Result<void> Unpacker::finish_folders() {
  cached_fd_.reset();
  for (const FolderFixup& f : folders_) {
    UniqueFd cur;
    for (const std::string& c : f.path) {
      auto next = open_folder(cur ? cur.get() : dest_fd_.get(), c, c, false);
      if (!next) return std::unexpected(next.error());
      cur = std::move(*next);
    }
    if (::fchmod(cur.get(), f.mode & 0777) != 0) return std::unexpected(io(errno));
    if (f.time.set) {
      const timespec times[2] = {{0, UTIME_OMIT}, f.time.mtime};
      if (::futimens(cur.get(), times) != 0) return std::unexpected(io(errno));
    }
  }
  return {};
}

Result<std::vector<std::string>> unpack_entries(struct archive* a, Unpacker& unpacker, const fs::path& archive,
                                                const Options& options) {
  std::vector<std::string> names;
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(Error::io_detail(archive, reader_text(a)));
    const char* raw = first_of(archive_entry_pathname(e), archive_entry_pathname_utf8(e));
    if (!raw) return std::unexpected(Error::io_detail(archive, "tar entry without a readable path"));
    if (options.check_path) {
      if (auto c = options.check_path(raw); !c) return std::unexpected(c.error());
    }
    std::string text = entry_text(raw);
    if (auto u = unpacker.entry(a, e, raw, text); !u) return std::unexpected(u.error());
    names.push_back(std::move(text));
  }
  if (auto f = unpacker.finish_folders(); !f) return std::unexpected(f.error());
  return names;
}

}  // namespace

std::string entry_text(std::string_view raw) {
  std::string text = utf8::lossy(raw);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Result<std::vector<std::string>> unpack(const fs::path& archive, const fs::path& dest, const Options& options) {
  auto xz = XzStream::open(archive);
  if (!xz) return std::unexpected(xz.error());
  Source source{std::move(*xz), options.stream_cut};

  ArchivePtr reader(archive_read_new());
  if (!reader || archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
    return std::unexpected(Error::io_detail(archive, "tar reader could not be set up"));
  }

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(Error::io(dest, ec));
  UniqueFd dest_fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dest_fd) return std::unexpected(Error::io_errno(dest, errno));

  Result<std::vector<std::string>> result;
  if (archive_read_open(reader.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK) {
    result = std::unexpected(Error::io_detail(archive, reader_text(reader.get())));
  } else {
    Unpacker unpacker(dest, std::move(dest_fd), options);
    result = unpack_entries(reader.get(), unpacker, archive, options);
  }
  if (source.cut && source.delivered >= *source.cut) {
    // The tar reader stopped at the cut, or before it but at its very end:
    // anything past the cut makes the archive too large, whatever failed.
    source.probe();
    if (source.past_cut) return std::unexpected(too_large());
  }
  return result;
}

}  // namespace lvkw_core::util::tar_xz
