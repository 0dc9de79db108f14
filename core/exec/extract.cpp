/*
 * Unpacks a staged archive into a folder of the stage while capping the bytes it may produce.
 * apply_extract creates the destination and hands over to extract_with_limit, which picks the
 * reader from the archive's name. ZIP entries are walked, checked and written one by one here,
 * while tar.xz goes to the util unpacker with the same limit and a path check as callback. The
 * first error ends the work.
 */
#include "core/exec/extract.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "core/exec/files.hpp"
#include "core/exec/targets.hpp"
#include "core/paths.hpp"
#include "core/util/tar_xz.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"
#include "core/util/zip_read.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace zip = util::zip_read;

namespace {

// Stays at the 64-bit maximum where a plain sum would wrap, so huge declared sizes cannot come
// round to a small total that passes the limit.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Error too_large() { return Error::unsupported("archive too large"); }

// Where a ZIP entry goes inside `dest`, or none when its stored name is
// unsafe by the ZIP reader's rule or its path passes through a symbolic link
// already below `dest`.
std::optional<fs::path> zip_entry_path(const fs::path& dest, const zip::Entry& entry) {
  auto joined = zip::entry_path(dest, entry.name.data(), entry.name.size());
  if (!joined || paths::has_link_component(dest, *joined)) return std::nullopt;
  return joined;
}

Result<void> extract_zip(const fs::path& archive, const fs::path& dest, std::uint64_t limit) {
  auto reader = zip::ZipReader::open(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));

  // Declared sizes first, so an oversized archive writes nothing.
  auto listed = zip::entries(*reader);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::uint64_t declared = 0;
  for (const zip::Entry& e : *listed) {
    declared = add_saturating(declared, e.size);
    if (declared > limit) return std::unexpected(too_large());
  }

  std::uint64_t unpacked = 0;
  auto more = reader->first();
  while (true) {
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto entry = reader->entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Checked just before each write, against the folder as the earlier entries left it.
    auto path = zip_entry_path(dest, *entry);
    if (!path) {
      return std::unexpected(Error::other(fmt::format("unsafe zip entry: {}", util::utf8::lossy(entry->name))));
    }
    if (entry->name.ends_with('/')) {
      if (auto made = mkdirs(*path); !made) return made;
    } else {
      // The bytes really unpacked count too, whatever sizes were declared. With a limit of 100 and
      // 60 unpacked, the next entry may give 40; a result without data is reported as too large.
      const std::uint64_t budget = limit > unpacked ? limit - unpacked : 0;
      auto data = reader->read(budget);
      if (!data) return std::unexpected(std::move(data.error()));
      if (!*data) return std::unexpected(too_large());
      unpacked = add_saturating(unpacked, (*data)->size());
      // write_atomic creates missing parent folders, so a ZIP need not list them as entries.
      if (auto written = write_atomic(*path, **data, {.sync = false}); !written) return written;
    }
    more = reader->next();
  }
  return {};
}

Result<void> extract_tar_xz(const fs::path& archive, const fs::path& dest, std::uint64_t limit) {
  util::tar_xz::Options options;
  options.stream_cut = limit;
  options.max_written = limit;
  // Only the verdict of safe_join matters here; the joined path is dropped. Holding dest by
  // reference is fine because unpack finishes before this function returns.
  options.check_path = [&dest](std::string_view raw) -> Result<void> {
    const std::string rel = rel_str(fs::path(std::string(raw)));
    if (!paths::safe_join(dest, rel)) return std::unexpected(Error::other(fmt::format("unsafe tar entry: {}", rel)));
    return {};
  };
  auto unpacked = util::tar_xz::unpack(archive, dest, options);
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));
  return {};
}

}  // namespace

Result<void> extract_with_limit(const fs::path& archive, const fs::path& dest, std::uint64_t limit) {
  // The whole path is lowered, so "A.ZIP" matches too, and the error below shows the lower-case
  // text.
  const std::string name = util::text_case::ascii_lower(util::utf8::lossy(archive.native()));
  if (name.ends_with(".zip") || name.ends_with(".reaperthemezip")) return extract_zip(archive, dest, limit);
  if (name.ends_with(".tar.xz")) return extract_tar_xz(archive, dest, limit);
  return std::unexpected(Error::unsupported(fmt::format("archive type: {}", name)));
}

Result<plan::UndoInfo> apply_extract(const plan::Extract& step, const fs::path& stage_dir) {
  const fs::path dest = stage_dir / step.into;
  if (auto made = mkdirs(dest); !made) return std::unexpected(std::move(made.error()));
  if (auto done = extract_with_limit(stage_dir / step.stage, dest); !done) {
    return std::unexpected(std::move(done.error()));
  }
  // Only the stage was written to, so undo has nothing to put back.
  return plan::UndoNone{};
}

}  // namespace lvkw_core::exec
