// Stage names: the file names downloads get inside a run's stage folder. A
// name is derived from the address alone (never from the server's file name),
// so it is always one plain file name.
#include <fmt/format.h>

#include "core/planner/planner.hpp"
#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"

namespace lvkw_core::planner {

namespace {

// The extension a stage name keeps, from the lower-cased last path segment.
std::string extension_of(std::string_view segment) {
  for (std::string_view ext : {".tar.xz", ".tar.gz", ".tar.bz2"}) {
    if (segment.size() > ext.size() && segment.ends_with(ext)) return std::string(ext.substr(1));
  }
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return {};
  for (char c : ext) {
    if (!util::text_case::is_ascii_alnum(c)) return {};
  }
  return std::string(ext);
}

}  // namespace

Stages::Stages() : Stages(util::hash::sha256_hex) {}

Stages::Stages(HashFn hash) : hash_(std::move(hash)) {}

std::string Stages::name(const std::string& url) {
  if (const auto known = by_url_.find(url); known != by_url_.end()) return known->second;

  const std::string base = hash_(url).substr(0, 16);
  std::string_view cut = url;
  cut = cut.substr(0, cut.find_first_of("?#"));
  const auto slash = cut.find_last_of("/\\");
  const std::string segment = util::text_case::ascii_lower(slash == std::string_view::npos ? cut : cut.substr(slash + 1));
  const std::string ext = extension_of(segment);

  const auto make = [&](std::string_view stem) { return ext.empty() ? std::string(stem) : fmt::format("{}.{}", stem, ext); };
  std::string name = make(base);
  for (std::uint64_t counter = 2; used_.contains(name); ++counter) name = make(fmt::format("{}-{}", base, counter));

  used_.insert(name);
  by_url_.emplace(url, name);
  return name;
}

}  // namespace lvkw_core::planner
