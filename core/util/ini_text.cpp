/*
 * Reads shared files whole, turns their bytes into UTF-8 text and edits that text line by line,
 * keeping no state between calls. An edit runs from read_shared_ini_enc through ini_set to
 * encode_ini, and the caller must carry the latin1 flag from the first to the last. ini_get,
 * ini_set and reapack_remote_line_in cut the text with split_lines and classify the pieces with
 * header_name and key_of. Those pieces are views, so the text behind them must outlive them.
 */
#include "core/util/ini_text.hpp"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::util::ini_text {

namespace fs = std::filesystem;
using text_case::iequals_ascii;

namespace {

// The bytes of a regular file; none when it does not exist. O_NONBLOCK keeps
// a FIFO at the path from hanging the open.
Result<std::optional<std::string>> read_regular(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    // A missing parent folder gives ENOENT too and so also counts as no file, not as an error.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Error::io_errno(path, errno));
  }
  // Checked on the open descriptor, so the type tested belongs to the very file that is read, even
  // if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::io_errno(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  std::string out;
  // The size is only a hint: the loop below reads until end of file, so a file that grows
  // meanwhile still fits.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The name of a section header line (trimmed form "[...]"), untrimmed inside.
std::optional<std::string_view> header_name(std::string_view line) {
  const std::string_view t = utf8::trim(line);
  // The size test comes first because front() and back() are undefined on an empty view. "[]"
  // passes and gives an empty name.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

// The trimmed key of a line holding "=", or none.
std::optional<std::string_view> key_of(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return utf8::trim(line.substr(0, eq));
}

// "remote" in any ASCII case followed by one or more digits.
bool is_remote_key(std::string_view key) {
  constexpr std::string_view kRemote = "remote";
  // "<=" demands at least one character after the prefix, so "remote" alone is refused and
  // "Remote0" goes on to the digit check.
  if (key.size() <= kRemote.size() || !iequals_ascii(key.substr(0, kRemote.size()), kRemote)) return false;
  for (char c : key.substr(kRemote.size())) {
    if (!text_case::is_ascii_digit(c)) return false;
  }
  return true;
}

// Digits with one optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!text_case::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit: v is then below 2^32 before the next multiplication, so even a very
    // long run of digits cannot wrap the 64-bit value.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The lines joined with `eol`, plus one final line end.
std::string join_ini(const std::vector<std::string_view>& lines, std::string_view eol) {
  if (lines.empty()) return std::string(eol);
  std::size_t size = 0;
  for (std::string_view line : lines) size += line.size() + eol.size();
  std::string out;
  out.reserve(size);
  for (std::string_view line : lines) {
    out += line;
    out += eol;
  }
  return out;
}

}  // namespace

Result<SharedText> read_shared_ini_enc(const fs::path& path, bool force_latin1) {
  auto bytes = read_regular(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A missing file comes back with latin1 unset even under force_latin1, so a file created from it
  // is encoded as UTF-8.
  if (!*bytes) return SharedText{};
  return decode_shared(std::move(**bytes), force_latin1);
}

SharedText decode_shared(std::string bytes, bool force_latin1) {
  if (!force_latin1 && utf8::is_valid(bytes)) return SharedText{std::move(bytes), false};
  SharedText out{{}, true};
  out.text.reserve(bytes.size() + bytes.size() / 8);
  // The cast matters where char is signed: byte E9 must become U+00E9, stored as C3 A9, and not a
  // negative number.
  for (char c : bytes) utf8::append(out.text, static_cast<unsigned char>(c));
  return out;
}

std::string encode_ini(std::string_view text, bool latin1) {
  if (!latin1) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    // Undoes decode_shared: C3 A9 becomes the single byte E9 again.
    if (d.valid && d.cp < 0x100) {
      out.push_back(static_cast<char>(d.cp));
    } else {
      out.append(text.substr(i, d.len));  // brought in by an edit: kept as UTF-8
    }
    i += d.len;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    // Removes one CR at most: "a\r\r\n" gives the line "a\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view line_end_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::optional<std::string> ini_get(std::string_view text, std::string_view section, std::string_view key) {
  bool inside = false;
  for (std::string_view line : split_lines(text)) {
    if (const auto name = header_name(line)) {
      // Set anew at each header, so a later section of the same name is searched as well, whereas
      // ini_set edits only the first.
      inside = iequals_ascii(*name, section);
      continue;
    }
    if (!inside) continue;
    const std::string_view t = utf8::trim(line);
    const auto found = key_of(t);
    // Only the whole line was trimmed, so white space after "=" stays: "k= x " gives " x".
    if (found && iequals_ascii(*found, key)) return std::string(t.substr(t.find('=') + 1));
  }
  return std::nullopt;
}

std::string ini_set(std::string_view text, std::string_view section, std::string_view key,
                    std::optional<std::string_view> value) {
  const std::string_view eol = line_end_of(text);
  std::vector<std::string_view> lines = split_lines(text);
  // lines may hold views of this string and of new_header, so both must live until join_ini has
  // copied them.
  const std::string new_line = value ? fmt::format("{}={}", key, *value) : std::string();
  const std::string new_header = fmt::format("[{}]", section);

  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < lines.size() && !header; ++i) {
    const auto name = header_name(lines[i]);
    if (name && iequals_ascii(*name, section)) header = i;
  }
  if (!header) {
    if (value) {
      lines.push_back(new_header);
      lines.push_back(new_line);
    }
    // Removing from an absent section still rebuilds the text, which makes its line ends uniform.
    return join_ini(lines, eol);
  }

  std::size_t end = *header + 1;
  while (end < lines.size() && !header_name(lines[end])) ++end;
  for (std::size_t i = *header + 1; i < end; ++i) {
    const auto found = key_of(lines[i]);
    if (!found || !iequals_ascii(*found, key)) continue;
    if (value) {
      // Replaces the whole line, with the caller's spelling of the key: "Key = 1" set to 2 through
      // "key" becomes "key=2".
      lines[i] = new_line;
    } else {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return join_ini(lines, eol);
  }
  // end is the next header or the end of the text, so the new line lands after any blank lines
  // that close the section.
  if (value) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), new_line);
  return join_ini(lines, eol);
}

std::string kb_command_id(std::uint32_t section_id, std::string_view script_path) {
  const std::string digest = hash::sha1_hex(text_case::unicode_upper(script_path));
  // Section 32060 gives "RS7d3c_" before the digest; section 0 has no underscore either.
  if (section_id == 0) return "RS" + digest;
  return fmt::format("RS{:x}_{}", section_id, digest);
}

std::optional<KbFields> kb_fields(std::string_view line) {
  // The first four fields; later ones are not needed.
  std::string_view fields[4];
  std::size_t count = 0;
  std::size_t start = std::string_view::npos;
  // Runs one step past the last byte: the end of the line counts as white space and closes a field
  // still open there.
  for (std::size_t i = 0; i <= line.size() && count < 4;) {
    utf8::Decoded d{0, 1, true};
    bool space = i == line.size();
    if (!space) {
      d = utf8::decode_at(line, i);
      space = d.valid && utf8::is_white_space(d.cp);
    }
    // start is npos between fields, so a run of white space yields no empty field.
    if (space && start != std::string_view::npos) {
      fields[count++] = line.substr(start, i - start);
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (count < 4 || fields[0] != "SCR") return std::nullopt;
  const auto section = parse_u32(fields[2]);
  if (!section) return std::nullopt;
  return KbFields{*section, std::string(fields[3])};
}

std::optional<std::string> reapack_remote_line_in(std::string_view text, std::string_view name) {
  bool inside = false;
  bool seen = false;  // only the first remotes section counts
  for (std::string_view line : split_lines(text)) {
    const std::string_view t = utf8::trim(line);
    if (const auto header = header_name(t)) {
      // Any header after the section ends the search, even another "[remotes]".
      if (inside) return std::nullopt;
      inside = !seen && iequals_ascii(utf8::trim(*header), "remotes");
      seen = seen || inside;
      continue;
    }
    if (!inside) continue;
    const auto key = key_of(t);
    if (!key || !is_remote_key(*key)) continue;
    const std::string_view value = t.substr(t.find('=') + 1);
    // Without a "|" the whole value is compared. The name is not trimmed, so "remote0= A|u" does
    // not match "A".
    if (value.substr(0, value.find('|')) == name) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> reapack_remote_line(const fs::path& resource_dir, std::string_view name) {
  auto bytes = read_regular(resource_dir / "reapack.ini");
  // No Latin-1 fallback here, and a read error is dropped. The order matters: each test guards the
  // dereference after it.
  if (!bytes || !*bytes || !utf8::is_valid(**bytes)) return std::nullopt;
  return reapack_remote_line_in(**bytes, name);
}

}  // namespace lvkw_core::util::ini_text
