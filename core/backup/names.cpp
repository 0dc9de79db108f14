#include "core/backup/names.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "core/util/text_case.hpp"

namespace lvkw_core::backup {

std::string slug(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (util::text_case::is_ascii_alnum(c)) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Leading hyphens never get in; the cut comes after the trim, so a hyphen
  // may end the result.
  if (out.size() > 40) out.resize(40);
  return out.empty() ? std::string("REAPER") : out;
}

std::string archive_name(std::string_view created, std::string_view label, std::string_view kind) {
  std::string time(created);
  while (!time.empty() && time.back() == 'Z') time.pop_back();
  for (char& c : time) {
    if (c == 'T') c = '_';
    if (c == ':') c = '-';
  }
  const std::string_view suffix = kind == "pre_restore" ? "_before-restore" : "";
  return fmt::format("{}_{}{}.zip", time, slug(label), suffix);
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
  name.remove_suffix(4);  // ".zip"
  return fmt::format("{}-{}.zip", name, n);
}

Result<std::string> free_name(const std::filesystem::path& root, std::string_view first) {
  auto taken = [&](const std::string& name) {
    struct stat st {};
    return ::lstat((root / name).c_str(), &st) == 0 || ::lstat((root / (name + ".part")).c_str(), &st) == 0;
  };
  std::string name(first);
  for (std::uint32_t n = 2; taken(name); ++n) {
    if (n == std::numeric_limits<std::uint32_t>::max()) return std::unexpected(Error::io_errno(root / first, EEXIST));
    name = numbered_name(first, n);
  }
  return name;
}

bool is_stored(std::string_view rel) {
  static constexpr std::array<std::string_view, 13> kStored = {"wav", "mp3", "ogg",  "zip", "7z", "flac", "opus",
                                                               "png", "jpg", "jpeg", "webp", "mp4", "mov"};
  const auto dot = rel.rfind('.');
  const std::string ext = util::text_case::ascii_lower(dot == std::string_view::npos ? rel : rel.substr(dot + 1));
  for (std::string_view s : kStored) {
    if (ext == s) return true;
  }
  return false;
}

bool part_name(std::string_view name) {
  constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd_";
  if (name.size() < kShape.size() + 9 || !name.ends_with(".zip.part")) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
  }
  return true;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() < 4) return false;
  if (!util::text_case::iequals_ascii(name.substr(name.size() - 4), ".zip")) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  // A single component that is the whole name (never "." or "..", which end
  // otherwise anyway).
  const std::filesystem::path p{std::string(name)};
  return p.filename().native() == name;
}

}  // namespace lvkw_core::backup
