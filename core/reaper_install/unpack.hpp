// REAPER's Linux archive (tar.xz): unpacking it into a private work folder,
// finding the program folder inside (reaper_linux_<architecture>/REAPER) and
// clearing set-user-id, set-group-id and sticky bits below it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::reaper_install {

// File data that one unpacking may write (holes of sparse files included).
inline constexpr std::uint64_t kMaxUnpacked = 2147483648ull;

// Unpacks `archive` into `dest` (the entry rules of util::tar_xz) and
// answers the payload folder below `dest`. Fails with Error::Unsupported
// "archive too large" past `max_unpacked` bytes of file data, with
// Error::Parse ("tar.xz", "no reaper_linux_*/REAPER payload") when the
// archive holds no program folder, and with the unpacker's errors.
Result<std::filesystem::path> linux_unpack(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                           std::uint64_t max_unpacked = kMaxUnpacked);

// The payload root named by the first entry text that holds a component
// longer than 13 characters beginning with "reaper_linux_" followed by
// "REAPER": the components up to it joined with "/". Empty and "."
// components are dropped; backslashes count as "/".
std::optional<std::string> linux_payload_root(const std::vector<std::string>& names);

// Sets every entry below `dir` (not `dir` itself, not links) that has a
// set-user-id, set-group-id or sticky bit to its lower nine mode bits.
Result<void> strip_special_modes(const std::filesystem::path& dir);

}  // namespace lvkw_core::reaper_install
