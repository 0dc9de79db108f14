// Unpacks an xz-compressed tar archive into a folder.
//
// libarchive parses the tar format only, fed through a read callback by our
// own liblzma stream decoder (one stream, no memory limit, 8 KiB reads of the
// compressed file). Every entry is created by our code with openat, mkdirat
// or symlinkat relative to folder descriptors opened O_DIRECTORY|O_NOFOLLOW,
// one component at a time, from the raw bytes of the entry's path:
// - a leading "/" and "." components are dropped; a ".." component, or a
//   parent that is a symbolic link (also one the archive made), refuses the
//   entry ("unsafe tar entry: {}");
// - hard links, devices, FIFOs and sockets are refused; a link target that is
//   empty, absolute, holds a ".." segment or only "." segments is refused;
// - an existing non-folder of an entry's name is unlinked first; files are
//   created O_EXCL|O_NOFOLLOW and get the header's mode & 0777 and time;
//   folders get theirs once every entry is in.
// Every refusal ends the unpacking; what was unpacked before it stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::util::tar_xz {

struct Options {
  // Decompressed bytes the tar reader may see; its input ends there. Data
  // past the cut fails the unpacking as "archive too large", whatever else
  // went wrong after it.
  std::optional<std::uint64_t> stream_cut{};
  // File data written in all (holes of sparse entries included) past which
  // the unpacking fails with Error::Unsupported "archive too large".
  std::uint64_t max_written = std::numeric_limits<std::uint64_t>::max();
  // Called with each entry's raw path before anything else is done with the
  // entry; its error ends the unpacking.
  std::function<Result<void>(std::string_view raw_path)> check_path{};
};

// The text of an entry path in messages and name lists: UTF-8 with invalid
// bytes replaced, every backslash turned into "/".
std::string entry_text(std::string_view raw);

// Unpacks `archive` into `dest`, which is created with its missing parents,
// and answers the texts of the entries unpacked, in archive order.
// Errors: Io naming the archive (open, header, path, link name, the
// decoder), Io naming `dest` (creating it, writing an entry, an entry's
// data), Other for a refused entry, Unsupported "archive too large".
Result<std::vector<std::string>> unpack(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                        const Options& options = {});

}  // namespace lvkw_core::util::tar_xz
