// Writing the entries of a backup archive back into a resource folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/backup/records.hpp"
#include "core/error.hpp"
#include "core/util/zip_read.hpp"

namespace lvkw_core::backup {

struct Extracted {
  std::uint64_t restored = 0;
  std::vector<std::string> failed;  // one line per entry not written
};

// Writes every entry of `zip`, in archive order, into `resource_dir`; each
// file through "<target without extension>.lvkw-restore" (a short
// "lvkw-<16 hex>.lvkw-restore" where that name would be too long), renamed over the
// target once its data is flushed (in batches, renames in archive order).
// The manifest and folder entries are passed over. An entry is refused with
// a line in `failed`: "{name}: unsafe path" (the reader's name rule, a
// top-level "LV-Kestrelwarden" in any ASCII case, a target inside
// `backup_root` when that lies inside the resource folder, a target that is
// one of the `kept` archives), "{name}: path crosses a link", "{name}:
// {reason}" when writing fails. Entry attributes are ignored: every entry
// becomes a regular file.
//
// Reads `cancel` (null: never cancelled) before each entry and every few MB
// within one: Cancelled "cancelled" (the entry cut short is not written). An
// entry the reader cannot open ends it: Parse "zip". Files written so far stay and no
// temporary is left; every folder touched is flushed once before it returns,
// however it returns. `progress` gets one record after each write attempt.
Result<Extracted> extract_entries(util::zip_read::ZipReader& zip, const std::filesystem::path& resource_dir,
                                  const std::filesystem::path& backup_root, std::span<const std::filesystem::path> kept,
                                  const ProgressFn& progress, const std::atomic<bool>* cancel = nullptr);

}  // namespace lvkw_core::backup
