#include "core/exec/registry_records.hpp"

#include <utility>

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using plan::RegSpec;
using registry::RegEntry;
using registry::Registry;

Result<Registry> open_registry(const fs::path& resource_dir) {
  auto opened = Registry::open(resource_dir, true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return std::unexpected(Error::registry("cannot create registry"));
  if (!(*opened)->writable()) return std::unexpected(Error::registry("registry schema not supported for writing"));
  return std::move(**opened);
}

RegEntry to_entry(const RegSpec& spec) {
  RegEntry entry{.id = 0,
                 .remote = spec.remote,
                 .category = spec.category,
                 .package = spec.package,
                 .desc = spec.desc,
                 .type = spec.kind,
                 .version = spec.version,
                 .author = spec.author,
                 .flags = spec.flags,
                 .files = {}};
  for (const auto& f : spec.files) entry.files.push_back({.path = f.path, .main = f.main, .type = f.type});
  return entry;
}

RegSpec to_spec(const RegEntry& entry) {
  RegSpec spec{.remote = entry.remote,
               .category = entry.category,
               .package = entry.package,
               .desc = entry.desc,
               .kind = entry.type,
               .version = entry.version,
               .author = entry.author,
               .flags = entry.flags,
               .files = {}};
  for (const auto& f : entry.files) spec.files.push_back({.path = f.path, .main = f.main, .type = f.type});
  return spec;
}

Result<std::optional<RegEntry>> find_entry(Registry& reg, const RegSpec& spec) {
  return reg.find(spec.remote, spec.category, spec.package);
}

}  // namespace lvkw_core::exec
