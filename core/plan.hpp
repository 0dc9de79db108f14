// The plan model: what a change to an installation will do, as plain data
// that travels from the planner through the interface into journals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_core::plan {

using util::json::Json;
using util::json::JResult;

// ---- registry entries --------------------------------------------------------

// One file of a ReaPack registry entry.
struct RegSpecFile {
  std::string path;       // relative to the resource folder, '/' separators
  std::int64_t main = 0;  // action-list section mask; 0 when the file is no action
  std::int64_t type = 0;  // the file's own type code

  friend bool operator==(const RegSpecFile&, const RegSpecFile&) = default;

  // JSON form: the array [path, main, type].
  static JResult<RegSpecFile> from_json(const Json& value);
};

// One ReaPack registry entry with its files, keyed in the registry by
// (remote, category, package); it has no row id. The field order is the key
// order of its JSON form.
struct RegSpec {
  std::string remote;
  std::string category;  // empty when the package has none
  std::string package;
  std::string desc;
  std::int64_t kind = 0;  // ReaPack's package type code; the registry's "type"
  std::string version;
  std::string author;  // empty when the release names none
  std::int64_t flags = 0;
  std::vector<RegSpecFile> files;

  friend bool operator==(const RegSpec&, const RegSpec&) = default;

  // Every one of the nine keys is required; other keys are ignored. A file is
  // a three-element array [path, main, type].
  static JResult<RegSpec> from_json(const Json& value);
};

Json to_json(const RegSpec& spec);

// The pretty JSON text of `spec` for a document being written at an
// indentation of `indent` spaces: the first line carries no indentation (the
// caller has placed it), every further line is shifted by `indent`.
std::string to_pretty(const RegSpec& spec, std::size_t indent = 0);

}  // namespace lvkw_core::plan
