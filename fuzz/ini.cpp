// The text edits of shared INI files. The input is the file's bytes, or
// "section NUL key NUL value NUL bytes" to choose what is set:
// - reading the file and encoding it back gives its bytes;
// - after ini_set, ini_get answers the value set (for names and values a
//   caller can write: no CR, LF or NUL) and every other line is kept;
// - after removing a key, every line but that key's one is kept;
// - kb_fields reads any line without harm.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/util/ini_text.hpp"
#include "core/util/utf8.hpp"
#include "fuzz/check.hpp"
#include "fuzz/memory_file.hpp"

namespace ini = lvkw_core::util::ini_text;
namespace utf8 = lvkw_core::util::utf8;

namespace {

// The lines of `text` once the text's line end follows its last line, as
// every edit writes it (so a CR left at the end of the last line reads as
// that line's end only when the text ends lines with LF alone).
std::vector<std::string_view> lines_ended(const std::string& text, std::string& ended) {
  ended = text;
  if (!ended.empty() && ended.back() != '\n') ended += ini::line_end_of(text);
  return ini::split_lines(ended);
}

bool same_lines(const std::vector<std::string_view>& a, std::size_t a_from, const std::vector<std::string_view>& b,
                std::size_t b_from) {
  if (a.size() - a_from != b.size() - b_from) return false;
  for (std::size_t i = 0; a_from + i < a.size(); ++i) {
    if (a[a_from + i] != b[b_from + i]) return false;
  }
  return true;
}

std::size_t first_difference(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

bool plain(std::string_view s) {
  return utf8::is_valid(s) && s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void check_set(const std::string& text, std::string_view section, std::string_view key, std::string_view value) {
  const std::string out = ini::ini_set(text, section, key, value);
  if (!plain(section) || !plain(key) || !plain(value)) return;
  const std::string new_line = fmt::format("{}={}", key, value);
  // Names and values that read back as written: a trimmed key without "=",
  // a value without trailing white space, a key line that is no header.
  const std::string_view trimmed_line = utf8::trim(new_line);
  const bool readable = utf8::trim(key) == key &&
                        key.find('=') == std::string_view::npos &&
                        utf8::trim_end(new_line).size() == new_line.size() &&
                        !(trimmed_line.starts_with('[') && trimmed_line.ends_with(']'));
  if (readable) {
    const auto got = ini::ini_get(out, section, key);
    LVKW_FUZZ_CHECK(got && *got == value);
  }
  std::string ended;
  const auto before = lines_ended(text, ended);
  const auto after = ini::split_lines(out);
  const std::size_t i = first_difference(before, after);
  if (after.size() == before.size()) {
    // The key's line was replaced (or nothing changed).
    LVKW_FUZZ_CHECK(i == after.size() || (after[i] == new_line && same_lines(before, i + 1, after, i + 1)));
  } else if (after.size() == before.size() + 1) {
    LVKW_FUZZ_CHECK(after[i] == new_line && same_lines(before, i, after, i + 1));
  } else {
    LVKW_FUZZ_CHECK(after.size() == before.size() + 2 && i == before.size());
    LVKW_FUZZ_CHECK(after[i] == fmt::format("[{}]", section) && after[i + 1] == new_line);
  }
}

void check_remove(const std::string& text, std::string_view section, std::string_view key) {
  const std::string out = ini::ini_set(text, section, key, std::nullopt);
  if (!plain(section) || !plain(key)) return;
  std::string ended;
  const auto before = lines_ended(text, ended);
  const auto after = ini::split_lines(out);
  const std::size_t i = first_difference(before, after);
  if (before.empty()) {
    // An empty file is written back as a single line end.
    LVKW_FUZZ_CHECK(out == "\n");
  } else if (after.size() == before.size()) {
    LVKW_FUZZ_CHECK(i == after.size());
  } else {
    LVKW_FUZZ_CHECK(after.size() + 1 == before.size() && same_lines(before, i + 1, after, i));
    const auto eq = before[i].find('=');
    LVKW_FUZZ_CHECK(eq != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = lvkw_fuzz::as_text(data, size);
  std::string_view section = "REAPER";
  std::string_view key = "lvkw_key";
  std::string_view value = "1";
  std::vector<std::string_view> parts;
  for (int n = 0; n < 3; ++n) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  if (parts.size() == 3) {
    section = parts[0];
    key = parts[1];
    value = parts[2];
  } else {
    input = lvkw_fuzz::as_text(data, size);
  }

  auto shared = ini::read_shared_ini_enc(lvkw_fuzz::memory_file_with(input));
  LVKW_FUZZ_CHECK(shared.has_value());
  LVKW_FUZZ_CHECK(utf8::is_valid(shared->text));
  LVKW_FUZZ_CHECK(ini::encode_ini(shared->text, shared->latin1) == input);

  check_set(shared->text, section, key, value);
  check_remove(shared->text, section, key);
  for (std::string_view line : ini::split_lines(shared->text)) (void)ini::kb_fields(line);
  return 0;
}
