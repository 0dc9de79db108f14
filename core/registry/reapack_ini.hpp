// ReaPack's settings file "reapack.ini": makes it list a remote (a
// repository ReaPack follows). A missing file is created with ReaPack's
// default settings and remotes; in an existing file only lines of the
// "[remotes]" section change, and every other line and the line-ending style
// stay as they were. Names and addresses are checked before anything is
// written, so no outside text can add a line or a field to the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::registry {

// Makes the file in `resource_dir` list the remote `name` at `url`, enabled.
// true when the file was written (created or changed), false when it already
// listed the remote as asked and was left alone. A file that is not UTF-8 is
// refused ("reapack.ini is not valid UTF-8") and left alone.
Result<bool> reapack_ini_ensure_remote(const std::filesystem::path& resource_dir, std::string_view name,
                                       std::string_view url);

// The edit of reapack_ini_ensure_remote on text: the file's content (none:
// no file, which gives ReaPack's default file) in, the content it must get
// out, or none when it already lists the remote as asked. Checks the name,
// the address and the text's encoding first, with the same errors.
Result<std::optional<std::string>> reapack_ini_edit(std::optional<std::string_view> text, std::string_view name,
                                                    std::string_view url);

// A name ReaPack can keep as a remote and as a file name on every system:
// not empty, none of " * / : < > ? \ | and no control character, no space or
// '.' at either end, not COM0-9, LPT0-9 or CLOCK$.
// Fails with Error::registry "invalid repository name '{}'".
Result<void> validate_remote_name(std::string_view name);

// Only the bytes a URL may carry unescaped, and '%' with two lower-case hex
// digits. Fails with Error::registry "invalid url".
Result<void> validate_remote_url(std::string_view url);

// A remote row of reapack.ini as reapack_ini_ensure_remote sees it: name and
// address as written (both non-empty, untrimmed).
struct IniRemote {
  std::string name;
  std::string url;

  friend bool operator==(const IniRemote&, const IniRemote&) = default;
};

// The rows reapack_ini_ensure_remote matches a name against, in line order:
// the rows of the first "[remotes]" section numbered below its size line,
// whatever their address ("http://" too) and the case of their key.
std::vector<IniRemote> ini_remotes(std::string_view text);

// The key and value of the "[remotes]" section's size line: ReaPack reads
// only the rows numbered below it. The key is "size" in any case; the value
// (untrimmed) reads as its decimal number with an optional '+', or 0 when
// it is no number within 64 bits.
bool is_remotes_size_key(std::string_view trimmed_key);
std::uint64_t remotes_size_value(std::string_view value);

// The text split at every LF, each piece without its trailing CRs. The piece
// after a final LF is an empty text.
std::vector<std::string> split_lines(std::string_view text);

// Replaces `path` whole through the sibling "<stem>.lvkw-tmp", creating the
// parent folders first. A replaced file keeps its permission bits; a new one
// gets the default permissions. A symbolic link at `path` is refused
// (Error::Io, ELOOP) and left alone, as is what it points at.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lvkw_core::registry
