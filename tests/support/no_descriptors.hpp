// Runs a check in a child process whose descriptor table is full, so every
// open there fails with EMFILE: how tests make a read fail while running as
// root, where permissions do not stop it.
#pragma once

#include <functional>

namespace lvkw_test {

// True when `check` returned true in the child. The table is freed before
// the child exits (the sanitizers need descriptors for their own checks).
bool holds_without_descriptors(const std::function<bool()>& check);

}  // namespace lvkw_test
