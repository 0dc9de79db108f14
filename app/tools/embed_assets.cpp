// Build-time tool: writes a C++ source holding every file of the interface
// folder, deflated, with its served path and MIME type, and the bridge script
// as plain text beside the table.
//
//   lvkw_embed_assets UI_DIR BRIDGE_JS OUTPUT MAKER_HOST MAKER_WWW_HOST
//
// A file whose extension has no type, or anything that is neither a folder
// nor a regular file, fails the run with a message naming it: an unexpected
// file must not be served by accident.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ExtensionType {
  std::string_view extension;
  std::string_view mime_type;
};

constexpr std::array<ExtensionType, 8> kExtensionTypes{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
}};

// The one served file whose text carries the maker's hosts.
constexpr std::string_view kHostedScript = "/js/app.js";

struct UiFile {
  std::string served_path;  // "/" + the path below the interface folder
  std::string_view mime_type;
  std::string bytes;
};

std::optional<std::string_view> mime_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  for (const auto& entry : kExtensionTypes) {
    if (entry.extension == ext) return entry.mime_type;
  }
  return std::nullopt;
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::optional<std::string> deflate_bytes(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A C++ string literal of exactly these bytes, split over lines. Three-digit
// octal escapes end by themselves, so no following character can extend them.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 100) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
  }
  return out + "\"";
}

bool collect(const fs::path& ui_dir, const std::string& maker_host, const std::string& maker_www_host,
             std::vector<UiFile>& files) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(ui_dir, ec))) {
    std::cerr << "lvkw_embed_assets: " << ui_dir.string() << " is not a folder\n";
    return false;
  }
  fs::recursive_directory_iterator it(ui_dir, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      std::cerr << "lvkw_embed_assets: " << file.string() << " is not a regular file\n";
      return false;
    }
    const auto mime_type = mime_type_of(file);
    if (!mime_type) {
      std::cerr << "lvkw_embed_assets: " << file.string() << ": no type for the extension \""
                << file.extension().string() << "\"; interface files must be one of";
      for (const auto& entry : kExtensionTypes) std::cerr << ' ' << entry.extension;
      std::cerr << '\n';
      return false;
    }
    auto bytes = read_whole(file);
    if (!bytes) {
      std::cerr << "lvkw_embed_assets: cannot read " << file.string() << '\n';
      return false;
    }
    std::string served_path = "/" + file.lexically_relative(ui_dir).generic_string();
    if (served_path == kHostedScript) {
      replace_all(*bytes, "@LVKW_MAKER_HOST@", maker_host);
      replace_all(*bytes, "@LVKW_MAKER_WWW_HOST@", maker_www_host);
    }
    files.push_back({std::move(served_path), *mime_type, std::move(*bytes)});
  }
  if (ec) {
    std::cerr << "lvkw_embed_assets: cannot list " << ui_dir.string() << ": " << ec.message() << '\n';
    return false;
  }
  // Byte order, so that the table can be searched and the output is the same
  // on every machine.
  std::sort(files.begin(), files.end(), [](const UiFile& a, const UiFile& b) { return a.served_path < b.served_path; });
  return true;
}

std::optional<std::string> generate(const std::vector<UiFile>& files, std::string_view bridge_script) {
  std::string out =
      "// Generated by lvkw_embed_assets from app/ui/ and app/shell/bridge.js; do not edit.\n"
      "#include \"app/assets.hpp\"\n"
      "#include \"app/embedded_files.hpp\"\n\n"
      "namespace lvkw_app {\n\n"
      "namespace {\n\n"
      "constexpr EmbeddedFile kEmbeddedFileTable[] = {\n";
  for (const UiFile& file : files) {
    const auto deflated = deflate_bytes(file.bytes);
    if (!deflated) return std::nullopt;
    out += "  {" + literal(file.served_path) + ", " + literal(file.mime_type) + ",\n    std::string_view{" +
           literal(*deflated) + ",\n    " + std::to_string(deflated->size()) + "}, " + std::to_string(file.bytes.size()) +
           "},\n";
  }
  if (files.empty()) out += "  {\"\", \"\", {}, 0},\n";
  out += "};\n\n";
  out += "constexpr char kBridgeScriptText[] = " + literal(bridge_script) + ";\n\n";
  out += "}  // namespace\n\n";
  out += "std::span<const EmbeddedFile> embedded_files() {\n  return std::span(kEmbeddedFileTable, " +
         std::to_string(files.size()) + ");\n}\n\n";
  out += "const std::string_view BRIDGE_SCRIPT{kBridgeScriptText, " + std::to_string(bridge_script.size()) + "};\n\n";
  out += "}  // namespace lvkw_app\n";
  return out;
}

// Written beside the target and renamed over it, so that an interrupted run
// never leaves a half source that a later build would compile.
bool write_output(const fs::path& target, const std::string& text) {
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "lvkw_embed_assets: cannot write " << temporary.string() << '\n';
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    std::cerr << "lvkw_embed_assets: cannot write " << target.string() << ": " << ec.message() << '\n';
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: lvkw_embed_assets UI_DIR BRIDGE_JS OUTPUT MAKER_HOST MAKER_WWW_HOST\n";
    return 2;
  }
  const fs::path ui_dir = argv[1];
  const fs::path bridge_file = argv[2];
  const fs::path output = argv[3];

  std::vector<UiFile> files;
  if (!collect(ui_dir, argv[4], argv[5], files)) return 1;
  const auto bridge_script = read_whole(bridge_file);
  if (!bridge_script) {
    std::cerr << "lvkw_embed_assets: cannot read " << bridge_file.string() << '\n';
    return 1;
  }
  const auto text = generate(files, *bridge_script);
  if (!text) {
    std::cerr << "lvkw_embed_assets: cannot deflate the interface files\n";
    return 1;
  }
  return write_output(output, *text) ? 0 : 1;
}
