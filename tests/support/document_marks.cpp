#include "tests/support/document_marks.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/util/hash.hpp"
#include "core/util/read_all.hpp"
#include "tests/support/env_names.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;

std::expected<std::string, std::string> fill_document_marks(std::string text, const fs::path& base) {
  if (text.find("{{") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string::npos) break;
    const std::string_view rest = std::string_view(text).substr(open + 2);
    const bool sha = rest.starts_with("sha256:");
    if (!sha && !rest.starts_with("size:")) {
      // Not a mark (a template, or bytes of a binary file): kept as it is.
      out.append(text, at, open + 2 - at);
      at = open + 2;
      continue;
    }
    out.append(text, at, open - at);
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) return std::unexpected(fmt::format("document mark without \"}}}}\" at byte {}", open));
    const std::string_view mark(text.data() + open + 2, close - open - 2);
    auto named = expand_names(mark.substr(mark.find(':') + 1));
    if (!named) return std::unexpected(fmt::format("document mark {{{{{}}}}}: {}", mark, named.error()));
    const fs::path file = base / *named;
    auto bytes = lvkw_core::util::read(file);
    if (!bytes) return std::unexpected(fmt::format("document mark {{{{{}}}}}: {}", mark, bytes.error().message()));
    out += sha ? lvkw_core::util::hash::sha256_hex(*bytes) : std::to_string(bytes->size());
    at = close + 2;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace lvkw_test
