// A missing installation (its folder on an unplugged drive, or moved or
// deleted elsewhere) is left alone until it is found again: writing there
// would make its folder anew in the wrong place, under an empty mount point
// for a portable installation. Plans for it are blocked, and applying,
// backing up and restoring are refused with the same sentence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api_error.hpp"
#include "core/model.hpp"

namespace lvkw_app {

// "The folder of {label} is not reachable ({resource folder}). {what} are
// blocked until it is found." when the installation is missing, else none.
std::optional<std::string> unreachable_text(const lvkw_core::model::Install& install, std::string_view what);

// The same text as a refusal with code not_found.
std::optional<ApiError> unreachable_refusal(const lvkw_core::model::Install& install, std::string_view what);

}  // namespace lvkw_app
