// The one-line display text of a plan step: progress reports, the step list
// of a plan and the texts of undo records left alone all show it.
#pragma once

#include <string>

#include "core/plan/plan.hpp"

namespace lvkw_core::exec {

// "Download My Theme.zip", "Install Scripts/a.lua", "Set reaper.ini key", ...
// Fields are shown as they are; a download shows the last part of its
// address, percent-decoded when that gives UTF-8. Never fails.
std::string label(const plan::Step& step);

}  // namespace lvkw_core::exec
