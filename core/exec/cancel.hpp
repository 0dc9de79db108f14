// The executor reads the process-wide cancel flag under its own name.
#pragma once

#include "core/util/cancel_poll.hpp"

namespace lvkw_core::exec {

using util::CANCEL;

}  // namespace lvkw_core::exec
