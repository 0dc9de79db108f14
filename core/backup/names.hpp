// Names around backup archives: the archive's file name, which names count
// as backups, and which files are stored rather than deflated.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::backup {

// The label's slug: ASCII letters and digits kept, every run of anything
// else one "-", no "-" at either end, at most 40 characters (cut after the
// trim), "REAPER" when nothing is left.
std::string slug(std::string_view label);

// The first candidate name: time, "_", slug, suffix, ".zip"; the time is
// `created` without trailing "Z", "T" as "_" and ":" as "-"; the suffix is
// "_before-restore" for the kind "pre_restore" exactly.
std::string archive_name(std::string_view created, std::string_view label, std::string_view kind);

// The candidate name with "-n" before ".zip" (n >= 2).
std::string numbered_name(std::string_view name, std::uint32_t n);

// The first candidate free in `root`: neither it nor it with ".part"
// appended exists there (a dangling link counts as taken).
Result<std::string> free_name(const std::filesystem::path& root, std::string_view first);

// A name create gives its temporary archive: "YYYY-MM-DD_HH-MM-SS_<rest>.zip.part".
bool part_name(std::string_view name);

// Whether a file is stored (already compressed formats) rather than deflated,
// judged by the ASCII-lower-cased text after the last "." of the relative
// path, or the whole path when it has no ".".
bool is_stored(std::string_view rel);

// A backup name: a single file name ending in ".zip" (ASCII case ignored)
// with no "/", "\" or ":".
bool plain_name(std::string_view name);

}  // namespace lvkw_core::backup
