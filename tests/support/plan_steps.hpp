// One plan step of every kind, for tests of the readers and writers that carry
// steps (step JSON, journals).
#pragma once

#include <vector>

#include "core/plan/plan.hpp"

namespace lvkw_test {

// Fourteen steps, one of each kind in the kinds' order; the registry entry
// has one file.
std::vector<lvkw_core::plan::Step> one_step_of_each_kind();

}  // namespace lvkw_test
