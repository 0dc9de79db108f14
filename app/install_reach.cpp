/*
 * Words the refusal for a missing installation in one place, so that a blocked plan and a refused
 * action read the same.
 */
#include "app/install_reach.hpp"

#include <fmt/format.h>

#include "core/catalog/overview.hpp"

namespace lvkw_app {

// `what` opens the second sentence and takes a plural verb: "Backups" gives "Backups are blocked
// until it is found."
std::optional<std::string> unreachable_text(const lvkw_core::model::Install& install, std::string_view what) {
  if (!lvkw_core::catalog::install_missing(install)) return std::nullopt;
  return fmt::format("The folder of {} is not reachable ({}). {} are blocked until it is found.", install.label,
                     lvkw_core::model::path_text(install.resource_dir), what);
}

std::optional<ApiError> unreachable_refusal(const lvkw_core::model::Install& install, std::string_view what) {
  auto text = unreachable_text(install, what);
  if (!text) return std::nullopt;
  return ApiError{ApiCode::NotFound, std::move(*text)};
}

}  // namespace lvkw_app
