#include "core/exec/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
#include "core/util/child.hpp"
#include "core/util/read_all.hpp"
#include "core/util/time_text.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace chr = std::chrono;

fs::path temp_name(const fs::path& path, std::uint64_t n) {
  fs::path temp = path;
  temp += fmt::format(".lvkw-tmp-{}-{}", ::getpid(), n);
  return temp;
}

void remove_dead_temporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".lvkw-tmp-";
  util::child::remove_left_by_gone(path.parent_path(), [&](std::string_view name) -> std::string_view {
    if (!name.starts_with(prefix)) return {};
    name.remove_prefix(prefix.size());  // "<pid>-<n>"
    return name.substr(0, name.find('-'));
  });
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = mkdirs(parent); !made) return made;
  }
  const std::uint64_t n = TMP_SEQ.fetch_add(1);
  return util::write_atomic(path, bytes,
                            {.temp = temp_name(path, n),
                             .mode = 0666,
                             .keep_mode = true,
                             .exact_mode = options.mode,
                             .sync = options.sync});
}

Result<void> mkdirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(Error::io(path, ec));
  return {};
}

Result<std::string> read(const fs::path& path) {
  auto content = read_with_mode(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
}

Result<FileContent> read_with_mode(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error::io_errno(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::io_errno(path, EINVAL));
  auto bytes = util::read_all(fd.get(), path, static_cast<std::size_t>(st.st_size));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return FileContent{.bytes = std::move(*bytes), .mode = static_cast<mode_t>(st.st_mode & 07777)};
}

chr::system_clock::time_point system_clock_now() { return chr::system_clock::now(); }

std::string now_text() { return now_text(system_clock_now); }

std::string now_text(const Clock& clock) { return util::iso_z(chr::floor<chr::seconds>(clock())); }

}  // namespace lvkw_core::exec
