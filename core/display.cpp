#include "core/display.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::display {

namespace utf8 = util::utf8;
using util::text_case::ends_with_ascii_ci;

namespace {

struct FixedName {
  std::string_view id;
  std::string_view name;
};

constexpr std::array<FixedName, 5> kFixedNames{{
    {"reaper", "REAPER"},
    {"ext:reapack", "ReaPack"},
    {"ext:reaper-oss_SWS.ext", "SWS / S&M Extension"},
    {"ext:reaper_imgui.ext", "ReaImGui"},
    {"ext:js_ReaScriptAPI.ext", "js_ReaScriptAPI"},
}};

// Cut in this order, at most one of them.
constexpr std::array<std::string_view, 5> kPackageEndings{".jsfx", ".lua", ".eel", ".py", ".reaperthemezip"};

constexpr std::string_view kReaImGui = "ext:reaper_imgui.ext";
constexpr std::string_view kJsApi = "ext:js_ReaScriptAPI.ext";
constexpr std::string_view kSws = "ext:reaper-oss_SWS.ext";

// Unicode Alphabetic or Numeric (Nd, Nl, No).
bool is_alnum(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The whole code point that ends right before byte `pos`. REQUIRES: pos > 0.
char32_t char_before(std::string_view s, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto d = utf8::decode_at(s, start);
  return start + d.len == pos ? d.cp : utf8::kReplacement;
}

bool alnum_before(std::string_view s, std::size_t pos) { return pos > 0 && is_alnum(char_before(s, pos)); }
bool alnum_at(std::string_view s, std::size_t pos) { return pos < s.size() && is_alnum(utf8::decode_at(s, pos).cp); }

void cut_suffix_ci(std::string_view& s, std::string_view suffix) {
  if (ends_with_ascii_ci(s, suffix)) s.remove_suffix(suffix.size());
}

// The runs of non-white-space, up to `limit` of them.
std::vector<std::string_view> words(std::string_view s, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i <= s.size();) {
    const bool end = i == s.size();
    const auto d = end ? utf8::Decoded{0, 1, false} : utf8::decode_at(s, i);
    const bool space = end || (d.valid && utf8::is_white_space(d.cp));
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      if (out.size() >= limit) break;
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  return out;
}

std::string extension_name(std::string_view id, std::string_view name) {
  std::string_view base = !name.empty() ? name : utf8::trim(id.substr(4));
  cut_suffix_ci(base, ".ext");
  if (const auto underscore = base.find('_'); underscore != std::string_view::npos) {
    const std::string_view after = utf8::trim(base.substr(underscore + 1));
    if (!after.empty()) base = after;
  }
  // A long phrase is a description rather than a name: keep its first word.
  const auto w = words(base, 5);
  if (w.size() >= 5) return std::string(w.front());
  return std::string(base);
}

std::string package_name(std::string_view id, std::string_view name) {
  std::string_view base = name;
  if (base.empty()) {
    std::string_view rest = id.substr(4);
    if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
    base = utf8::trim(rest);
  }
  for (std::string_view ending : kPackageEndings) {
    if (ends_with_ascii_ci(base, ending)) {
      base.remove_suffix(ending.size());
      break;
    }
  }
  std::string out(base);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

std::string display_name(std::string_view id, std::string_view name) {
  for (const FixedName& f : kFixedNames) {
    if (f.id == id) return std::string(f.name);
  }
  const std::string_view trimmed = utf8::trim(name);
  if (id.starts_with("ext:")) return extension_name(id, trimmed);
  if (id.starts_with("pkg:")) return package_name(id, trimmed);
  std::string_view base = !trimmed.empty() ? trimmed : utf8::trim(id);
  cut_suffix_ci(base, ".ext");
  return std::string(base);
}

std::vector<std::string> guess_requires(std::string_view description) {
  const std::string d = util::text_case::ascii_lower(description);
  std::vector<std::string> out;
  if (d.find("reaimgui") != std::string::npos) add_once(out, kReaImGui);
  if (d.find("js_reascriptapi") != std::string::npos || contains_phrase(d, "js api") ||
      contains_phrase(d, "js extension")) {
    add_once(out, kJsApi);
  }
  constexpr std::string_view kSwsWord = "sws";
  for (auto pos = d.find(kSwsWord); pos != std::string::npos; pos = d.find(kSwsWord, pos + 1)) {
    if (!alnum_before(d, pos) && !alnum_at(d, pos + kSwsWord.size())) {
      add_once(out, kSws);
      break;
    }
  }
  return out;
}

bool contains_phrase(std::string_view text, std::string_view phrase) {
  for (auto pos = text.find(phrase); pos != std::string_view::npos;) {
    if (!alnum_before(text, pos)) return true;
    // Go on one whole character after this occurrence.
    pos = text.find(phrase, pos + utf8::decode_at(text, pos).len);
  }
  return false;
}

void add_once(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

}  // namespace lvkw_core::display
