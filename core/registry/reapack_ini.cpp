// Editing "reapack.ini", in this order:
//  1. check the name and the address (nothing is touched when they fail);
//  2. no file: write ReaPack's default settings with the default remotes,
//     the requested one taking a default's place when the names match;
//  3. otherwise read the file (UTF-8 only), note its line-ending style and
//     whether it ends with a line break, and split it into lines;
//  4. find the first "[remotes]" section and parse its rows and size line;
//     a row counts as a remote only when its index is below the size;
//  5. a remote of that name: done when it already has the address and is
//     enabled, else rewrite its line in place (index and auto-install kept);
//  6. no such remote: add it at index "size", over a stale row of that index
//     when there is one, and raise the size line;
//  7. join the lines in the file's style and replace the file whole.
#include "core/registry/reapack_ini.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/registry/default_remotes.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/read_all.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::registry {

namespace fs = std::filesystem;
using util::text_case::iequals_ascii;
using util::text_case::is_ascii_digit;

namespace {

// A row of the remotes section as parsed for an edit.
struct RemoteRow {
  std::uint64_t index = 0;
  std::string name;
  std::string url;
  std::optional<std::string> enabled;
  std::optional<std::string> autoinstall;  // everything after the third '|'
  std::size_t line = 0;
};

struct Section {
  std::size_t begin = 0;  // first line after the header
  std::size_t end = 0;    // the next header, or the number of lines
};

struct Remotes {
  std::vector<RemoteRow> rows;  // in line order
  std::optional<std::size_t> size_line;
  std::uint64_t size = 0;

  // ReaPack reads only the rows numbered below the size line.
  bool counts(const RemoteRow& row) const { return row.index < size; }
};

constexpr std::string_view kNewFileHead[] = {
    "[general]", "version=4",    "[install]", "autoinstall=0", "prereleases=0",         "promptobsolete=1",
    "[network]", "proxy=",       "verifypeer=1", "stalethreshold=604800", "[browser]", "synonyms=1",
    "state=",    "[about]",      "state=",    "[manager]",     "state=",                "[remotes]",
};

std::string row_line(std::uint64_t index, std::string_view name, std::string_view url, std::string_view enabled,
                     std::string_view autoinstall) {
  return fmt::format("remote{}={}|{}|{}|{}", index, name, url, enabled, autoinstall);
}

std::string join(const std::vector<std::string>& lines, std::string_view eol, bool final_eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += eol;
    out += lines[i];
  }
  if (final_eol) out += eol;
  return out;
}

std::string new_file(std::string_view name, std::string_view url) {
  std::vector<std::string> lines(std::begin(kNewFileHead), std::end(kNewFileHead));
  bool placed = false;
  std::uint64_t index = 0;
  for (const DefaultRemote& d : kDefaultRemotes) {
    const bool mine = d.name == name;
    placed = placed || mine;
    lines.push_back(row_line(index++, d.name, mine ? url : d.url, "1", "2"));
  }
  if (!placed) lines.push_back(row_line(index++, name, url, "1", "2"));
  lines.push_back(fmt::format("size={}", index));
  return join(lines, "\r\n", true);
}

// A header is "[...]" after trimming; its name is the trimmed inside.
std::optional<std::string_view> header_name(std::string_view line) {
  const std::string_view t = util::utf8::trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return util::utf8::trim(t.substr(1, t.size() - 2));
}

std::optional<Section> find_section(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = header_name(lines[i]);
    if (!name || !iequals_ascii(*name, "remotes")) continue;
    Section s{i + 1, lines.size()};
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (header_name(lines[j])) {
        s.end = j;
        break;
      }
    }
    return s;
  }
  return std::nullopt;
}

// Digits only, within 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t parse_size(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  return parse_digits(value).value_or(0);
}

// "remote" in any case, then digits without a leading zero (unless just "0").
std::optional<std::uint64_t> remote_index(std::string_view key) {
  constexpr std::string_view kRemote = "remote";
  if (key.size() <= kRemote.size() || !iequals_ascii(key.substr(0, kRemote.size()), kRemote)) return std::nullopt;
  const std::string_view digits = key.substr(kRemote.size());
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  return parse_digits(digits);
}

std::optional<RemoteRow> parse_row(std::uint64_t index, std::string_view value, std::size_t line) {
  const auto bar1 = value.find('|');
  if (bar1 == std::string_view::npos) return std::nullopt;
  RemoteRow row;
  row.index = index;
  row.line = line;
  row.name = value.substr(0, bar1);
  std::string_view rest = value.substr(bar1 + 1);
  const auto bar2 = rest.find('|');
  row.url = rest.substr(0, bar2);
  if (bar2 != std::string_view::npos) {
    rest = rest.substr(bar2 + 1);
    const auto bar3 = rest.find('|');
    row.enabled = std::string(rest.substr(0, bar3));
    if (bar3 != std::string_view::npos) row.autoinstall = std::string(rest.substr(bar3 + 1));
  }
  if (row.name.empty() || row.url.empty()) return std::nullopt;
  return row;
}

Remotes parse_section(const std::vector<std::string>& lines, const Section& section) {
  Remotes out;
  for (std::size_t i = section.begin; i < section.end; ++i) {
    const std::string_view t = util::utf8::trim_start(lines[i]);
    if (t.empty() || t.front() == '#' || t.front() == ';' || t.front() == '[') continue;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = util::utf8::trim(t.substr(0, eq));
    const std::string_view value = t.substr(eq + 1);
    if (is_remotes_size_key(key)) {
      out.size_line = i;
      out.size = remotes_size_value(value);
    } else if (const auto index = remote_index(key)) {
      if (auto row = parse_row(*index, value, i)) out.rows.push_back(std::move(*row));
    }
  }
  return out;
}

// The edited lines, or none when the file already lists the remote as asked.
Result<std::optional<std::vector<std::string>>> edit(std::vector<std::string> lines, std::string_view name,
                                                     std::string_view url) {
  const auto section = find_section(lines);
  if (!section) {
    lines.emplace_back("[remotes]");
    lines.push_back(row_line(0, name, url, "1", "2"));
    lines.emplace_back("size=1");
    return lines;
  }
  const Remotes remotes = parse_section(lines, *section);

  for (const RemoteRow& row : remotes.rows) {
    if (!remotes.counts(row) || row.name != name) continue;
    const bool enabled = row.enabled != "0";
    if (row.url == url && enabled) return std::nullopt;
    lines[row.line] = row_line(row.index, name, url, enabled ? row.enabled.value_or("1") : "1",
                               row.autoinstall.value_or("2"));
    return lines;
  }

  // The new remote takes index "size"; a size this large would wrap the
  // count back to zero and hide every remote from ReaPack.
  if (remotes.size == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(Error::registry("reapack.ini lists too many remotes"));
  }
  std::string new_row = row_line(remotes.size, name, url, "1", "2");
  std::string new_size = fmt::format("size={}", remotes.size + 1);

  for (const RemoteRow& row : remotes.rows) {
    if (row.index != remotes.size) continue;
    lines[row.line] = std::move(new_row);
    if (remotes.size_line) {
      lines[*remotes.size_line] = std::move(new_size);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section->end), std::move(new_size));
    }
    return lines;
  }

  std::size_t at = 0;
  if (!remotes.rows.empty()) {
    std::size_t last = 0;
    for (const RemoteRow& row : remotes.rows) last = std::max(last, row.line);
    at = last + 1;
    if (remotes.size_line && *remotes.size_line >= at) at = *remotes.size_line;
  } else {
    at = remotes.size_line.value_or(section->end);
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(new_row));
  if (remotes.size_line) {
    const std::size_t size_line = *remotes.size_line >= at ? *remotes.size_line + 1 : *remotes.size_line;
    lines[size_line] = std::move(new_size);
  } else {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section->end + 1), std::move(new_size));
  }
  return lines;
}

}  // namespace

Result<void> validate_remote_name(std::string_view name) {
  // Invalid UTF-8 is refused too: it would make the file unreadable for the
  // next edit.
  const auto invalid = [&] {
    const std::string shown = util::utf8::is_valid(name) ? std::string(name) : util::utf8::lossy(name);
    return std::unexpected(Error::registry(fmt::format("invalid repository name '{}'", shown)));
  };
  if (name.empty() || !util::utf8::is_valid(name)) return invalid();
  for (std::size_t i = 0; i < name.size();) {
    const auto d = util::utf8::decode_at(name, i);
    const char32_t c = d.cp;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return invalid();
    if (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      return invalid();
    }
    i += d.len;
  }
  const char first = name.front();
  const char last = name.back();
  if (first == ' ' || first == '.' || last == ' ' || last == '.') return invalid();
  if (name.size() == 4 && is_ascii_digit(name[3]) &&
      (iequals_ascii(name.substr(0, 3), "com") || iequals_ascii(name.substr(0, 3), "lpt"))) {
    return invalid();
  }
  if (iequals_ascii(name, "clock$")) return invalid();
  return {};
}

Result<void> validate_remote_url(std::string_view url) {
  constexpr std::string_view kPunct = "!#$&'()*+,-./:;=?[]_~@";
  const auto lower_hex = [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); };
  if (url.empty()) return std::unexpected(Error::registry("invalid url"));
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (util::text_case::is_ascii_alnum(c) || kPunct.find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < url.size() && lower_hex(url[i + 1]) && lower_hex(url[i + 2])) {
      i += 2;
      continue;
    }
    return std::unexpected(Error::registry("invalid url"));
  }
  return {};
}

std::vector<IniRemote> ini_remotes(std::string_view text) {
  const std::vector<std::string> lines = split_lines(text);
  const auto section = find_section(lines);
  if (!section) return {};
  const Remotes remotes = parse_section(lines, *section);
  std::vector<IniRemote> out;
  for (const RemoteRow& row : remotes.rows) {
    if (remotes.counts(row)) out.push_back(IniRemote{row.name, row.url});
  }
  return out;
}

bool is_remotes_size_key(std::string_view trimmed_key) { return iequals_ascii(trimmed_key, "size"); }

std::uint64_t remotes_size_value(std::string_view value) { return parse_size(util::utf8::trim(value)); }

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto lf = text.find('\n');
    std::string_view piece = text.substr(0, lf);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.emplace_back(piece);
    if (lf == std::string_view::npos) return out;
    text.remove_prefix(lf + 1);
  }
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  // The rename would put a plain file in place of the link and silently
  // detach the copy it points at.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(Error::io_errno(path, ELOOP));
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(Error::io(folder, ec));
  }
  fs::path temp = path;
  temp.replace_extension("lvkw-tmp");
  // The file may hold proxy credentials: a private file stays private.
  return util::write_atomic(path, bytes, {.temp = temp, .mode = 0666, .keep_mode = true});
}

Result<std::optional<std::string>> reapack_ini_edit(std::optional<std::string_view> text, std::string_view name,
                                                    std::string_view url) {
  if (auto r = validate_remote_name(name); !r) return std::unexpected(r.error());
  if (auto r = validate_remote_url(url); !r) return std::unexpected(r.error());
  if (!text) return new_file(name, url);
  if (!util::utf8::is_valid(*text)) return std::unexpected(Error::registry("reapack.ini is not valid UTF-8"));

  const bool crlf = text->empty() || text->find("\r\n") != std::string_view::npos;
  const bool final_eol = text->empty() || text->back() == '\n';
  std::vector<std::string> lines = split_lines(*text);
  if (final_eol && lines.back().empty()) lines.pop_back();

  auto edited = edit(std::move(lines), name, url);
  if (!edited) return std::unexpected(edited.error());
  if (!*edited) return std::nullopt;
  return join(**edited, crlf ? "\r\n" : "\n", final_eol);
}

Result<bool> reapack_ini_ensure_remote(const fs::path& resource_dir, std::string_view name, std::string_view url) {
  if (auto r = validate_remote_name(name); !r) return std::unexpected(r.error());
  if (auto r = validate_remote_url(url); !r) return std::unexpected(r.error());
  const fs::path path = resource_dir / "reapack.ini";

  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec && st.type() != fs::file_type::not_found) return std::unexpected(Error::io(path, ec));
  std::optional<std::string> text;
  if (st.type() == fs::file_type::regular) {
    auto read = util::read(path);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  auto edited = reapack_ini_edit(text, name, url);
  if (!edited) return std::unexpected(edited.error());
  if (!*edited) return false;
  if (auto r = write_atomic(path, **edited); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace lvkw_core::registry
