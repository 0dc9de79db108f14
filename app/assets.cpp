#include "app/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "app/embedded_files.hpp"

namespace lvkw_app {

std::optional<ServedAsset> find_asset(std::string_view path) {
  const auto files = embedded_files();
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& file, std::string_view p) { return file.path < p; });
  if (it == files.end() || it->path != path) return std::nullopt;

  std::string bytes(it->size, '\0');
  uLongf size = static_cast<uLongf>(bytes.size());
  if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size, reinterpret_cast<const Bytef*>(it->deflated.data()),
                 static_cast<uLong>(it->deflated.size())) != Z_OK ||
      size != bytes.size()) {
    return std::nullopt;  // the build wrote the table, so this means a broken build: serve nothing
  }
  return ServedAsset{.bytes = std::move(bytes), .mime_type = it->mime_type};
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> paths;
  for (const EmbeddedFile& file : embedded_files()) paths.push_back(file.path);
  return paths;
}

std::string css_background(std::string_view css) {
  constexpr std::string_view kName = "--bg:";
  const auto at = css.find(kName);
  if (at == std::string_view::npos) return {};
  std::string_view value = css.substr(at + kName.size());
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (value.size() < 7 || value[0] != '#' || !std::all_of(value.begin() + 1, value.begin() + 7, hex)) return {};
  if (value.size() > 7 && hex(value[7])) return {};  // longer than six digits
  return std::string(value.substr(0, 7));
}

std::string page_background() {
  const auto sheet = find_asset("/css/app.css");
  return sheet ? css_background(sheet->bytes) : std::string();
}

// Strict mode keeps the script's own declarations inside the function, so the
// page sees nothing but the global that makeBridge defines. The line breaks
// keep a trailing line comment in either text from swallowing the call.
std::string bridge_user_script(std::string_view post_expression) {
  std::string script = "(function () {\n\"use strict\";\n";
  script += BRIDGE_SCRIPT;
  script += "\nmakeBridge(\n";
  script += post_expression;
  script += "\n);\n})();\n";
  return script;
}

}  // namespace lvkw_app
