// Text-level edits of the files REAPER and ReaPack share with us: INI files
// (reaper.ini, reaper-menu.ini), the action list reaper-kb.ini and the remote
// lines of reapack.ini.
//
// Promises:
// - A shared file is read as UTF-8, or as Latin-1 when it is not valid UTF-8,
//   and encode_ini writes it back in that same encoding, so an edit never
//   changes a byte it did not mean to change.
// - Lines are cut at LF; only a CR directly before that LF belongs to the
//   line end, and a CR at the end of the last line stays in it.
// - Apart from the two readers everything is a pure function of text and
//   never fails. Writing back is the caller's business (whole-file replace).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::util::ini_text {

// The content of one shared file as UTF-8 text. With `latin1` set every byte
// of the file became the character of the same code point.
struct SharedText {
  std::string text;
  bool latin1 = false;
  friend bool operator==(const SharedText&, const SharedText&) = default;
};

// A missing file is the empty text; any other failure, and anything that is
// not a regular file, is Error::Io naming the path. A byte-order mark stays.
// With `force_latin1` every byte is one character even when the file is valid
// UTF-8: for a file that was Latin-1 before an edit of ours removed its last
// byte that UTF-8 refuses.
Result<SharedText> read_shared_ini_enc(const std::filesystem::path& path, bool force_latin1 = false);

// The shared text of a file's bytes, as read_shared_ini_enc takes them.
SharedText decode_shared(std::string bytes, bool force_latin1 = false);

// The bytes to write for `text`: UTF-8 as it is, or with `latin1` one byte per
// character below U+0100 and the UTF-8 bytes of every other character.
std::string encode_ini(std::string_view text, bool latin1);

// The lines of `text` (views into it). A text ending with a line end has no
// empty last line; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// CR LF when `text` holds CR LF anywhere, else LF.
std::string_view line_end_of(std::string_view text);

// The value of `key` in every section named `section` (both compared ignoring
// ASCII case; the section name inside the brackets is not trimmed). The first
// match in file order wins; a key with nothing after "=" is an empty value.
std::optional<std::string> ini_get(std::string_view text, std::string_view section, std::string_view key);

// Sets `key` to `value` (none: removes the key's line) in the first section
// named `section`, adding the key at the end of the section, or the section
// at the end of the text. Only the first matching key line changes. Every
// line of the result ends with line_end_of(text), and the result always ends
// with a line end (no lines at all give a single line end).
std::string ini_set(std::string_view text, std::string_view section, std::string_view key,
                    std::optional<std::string_view> value);

// The command id of a script action: "RS" (+ section id in lower-case hex and
// "_" unless the section is 0) + the SHA-1 of the script path upper-cased with
// Unicode's full case mapping.
std::string kb_command_id(std::uint32_t section_id, std::string_view script_path);

struct KbFields {
  std::uint32_t section_id = 0;
  std::string command_id;
  friend bool operator==(const KbFields&, const KbFields&) = default;
};

// The section id and command id of an action line "SCR <flags> <section>
// <command id> ...", fields split at Unicode white space; none for any other line.
std::optional<KbFields> kb_fields(std::string_view line);

// The trimmed line of the remote `name` in the "[remotes]" section of
// reapack.ini text, or none. The section is the first one whose name, trimmed
// inside the brackets, is "remotes" ignoring ASCII case: the same section the
// reapack.ini writer edits. Names compare exactly.
std::optional<std::string> reapack_remote_line_in(std::string_view text, std::string_view name);

// The same for the reapack.ini of `resource_dir`, read as UTF-8; a missing,
// unreadable or non-UTF-8 file gives none. Never fails.
std::optional<std::string> reapack_remote_line(const std::filesystem::path& resource_dir, std::string_view name);

}  // namespace lvkw_core::util::ini_text
