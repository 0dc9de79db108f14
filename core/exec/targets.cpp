#include "core/exec/targets.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;

Result<fs::path> target_path(const model::Install& install, std::string_view rel) {
  auto joined = paths::safe_join(install.resource_dir, rel);
  if (!joined) return std::unexpected(Error::other(fmt::format("unsafe target path: {}", rel)));
  if (paths::has_link_component(install.resource_dir, *joined)) {
    return std::unexpected(Error::other(fmt::format("target path crosses a link/junction: {}", rel)));
  }
  return std::move(*joined);
}

Result<void> check_stage_name(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos;
  if (!plain) return std::unexpected(Error::other(fmt::format("unsafe stage name: {}", util::utf8::lossy(name))));
  return {};
}

Result<void> check_stage_names(const plan::Step& step) {
  if (const auto* s = step.as<plan::Download>()) return check_stage_name(s->stage);
  if (const auto* s = step.as<plan::PlaceFile>()) return check_stage_name(s->stage);
  if (const auto* s = step.as<plan::RunReaperInstaller>()) return check_stage_name(s->stage);
  if (const auto* s = step.as<plan::Extract>()) {
    if (auto r = check_stage_name(s->stage); !r) return r;
    return check_stage_name(s->into);
  }
  return {};
}

std::string rel_str(const fs::path& path) {
  std::string out;
  bool first = true;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    // Iteration yields "" after a trailing "/" and keeps inner "."; neither
    // is a component of its own here.
    if (text.empty() || (text == "." && !first)) continue;
    if (!first) out += '/';
    out += util::utf8::lossy(text);
    first = false;
  }
  return out;
}

}  // namespace lvkw_core::exec
