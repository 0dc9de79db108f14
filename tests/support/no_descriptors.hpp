// Runs a check in a child process whose descriptor table is full, so every
// open there fails with EMFILE: how tests make a read fail while running as
// root, where permissions do not stop it.
#pragma once

#include <functional>

namespace lvkw_test {

// Runs `call` in the child with the table full, then frees the table (the
// sanitizers and `verdict` may need descriptors) and reports whether
// `verdict` holds.
bool holds_without_descriptors(const std::function<void()>& call, const std::function<bool()>& verdict);

// True when `check`, run with the table full, returned true.
bool holds_without_descriptors(const std::function<bool()>& check);

}  // namespace lvkw_test
