// ReaPack's registry as a run writes it: opened for writing, and the
// conversions between the plan's entry specs and the registry's entries.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "core/plan/plan.hpp"
#include "core/registry/registry.hpp"

namespace lvkw_core::exec {

// The registry of `resource_dir`, created when missing, open for writing.
// Registry "cannot create registry" when none comes back, "registry schema
// not supported for writing" when it may not be written.
Result<registry::Registry> open_registry(const std::filesystem::path& resource_dir);

// Every field copied, `kind` as `type`, files in their order; row id 0.
registry::RegEntry to_entry(const plan::RegSpec& spec);
// The reverse; the row id is dropped.
plan::RegSpec to_spec(const registry::RegEntry& entry);

// Where the registry is read back after a write; tests make it fail.
using ReadBack = std::function<Result<std::optional<registry::RegEntry>>(registry::Registry&, const plan::RegSpec&)>;
Result<std::optional<registry::RegEntry>> find_entry(registry::Registry& reg, const plan::RegSpec& spec);

}  // namespace lvkw_core::exec
