#include "core/plan.hpp"

#include <fmt/format.h>

namespace lvkw_core::plan {

using util::json::JsonError;
using util::json::RecordReader;

// ---- registry entries --------------------------------------------------------

JResult<RegSpecFile> RegSpecFile::from_json(const Json& v) {
  if (!v.is_array()) return std::unexpected(util::json::invalid_type(v, "a tuple of size 3"));
  if (v.size() != 3) {
    return std::unexpected(JsonError{fmt::format("invalid length {}, expected a tuple of size 3", v.size())});
  }
  auto path = util::json::decode<std::string>(v[0]);
  if (!path) return std::unexpected(std::move(path.error()));
  auto main = util::json::decode<std::int64_t>(v[1]);
  if (!main) return std::unexpected(std::move(main.error()));
  auto type = util::json::decode<std::int64_t>(v[2]);
  if (!type) return std::unexpected(std::move(type.error()));
  return RegSpecFile{std::move(*path), *main, *type};
}

JResult<RegSpec> RegSpec::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(util::json::invalid_type(value, "struct RegSpec"));
  RecordReader r(value);
  RegSpec s;
  s.remote = r.required<std::string>("remote");
  s.category = r.required<std::string>("category");
  s.package = r.required<std::string>("package");
  s.desc = r.required<std::string>("desc");
  s.kind = r.required<std::int64_t>("kind");
  s.version = r.required<std::string>("version");
  s.author = r.required<std::string>("author");
  s.flags = r.required<std::int64_t>("flags");
  s.files = r.required<std::vector<RegSpecFile>>("files");
  return r.finish(std::move(s));
}

Json to_json(const RegSpec& spec) {
  Json files = Json::array();
  for (const RegSpecFile& f : spec.files) files.push_back(Json::array({f.path, f.main, f.type}));
  Json j = Json::object();
  j["remote"] = spec.remote;
  j["category"] = spec.category;
  j["package"] = spec.package;
  j["desc"] = spec.desc;
  j["kind"] = spec.kind;
  j["version"] = spec.version;
  j["author"] = spec.author;
  j["flags"] = spec.flags;
  j["files"] = std::move(files);
  return j;
}

std::string to_pretty(const RegSpec& spec, std::size_t indent) {
  const std::string text = util::json::pretty(to_json(spec));
  if (indent == 0) return text;
  // JSON strings escape their line feeds, so every raw one starts a new line.
  const std::string pad(indent, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8 * indent);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += pad;
  }
  return out;
}

}  // namespace lvkw_core::plan
