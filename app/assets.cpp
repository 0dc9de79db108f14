#include "app/assets.hpp"

#include <zlib.h>

#include <algorithm>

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
