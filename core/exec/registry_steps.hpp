// The steps that change one entry of ReaPack's registry, and the conversions
// between the plan's entry specs and the registry's entries. The record is
// made from the entry as it stands before the change and journalled first;
// after the change the entry is read back and the record corrected when the
// registry stored something else. The change goes into the batch of the
// run's PendingWrites, committed at its next flush.
#pragma once

#include "core/exec/apply.hpp"
#include "core/registry.hpp"

namespace lvkw_core::exec {

class PendingWrites;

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

Result<plan::UndoInfo> apply_registry_upsert(const plan::RegistryUpsert& step, const WriteAhead& write_ahead,
                                             PendingWrites& pending, const ReadBack& read_back = find_entry);
Result<plan::UndoInfo> apply_registry_remove(const plan::RegistryRemove& step, const WriteAhead& write_ahead,
                                             PendingWrites& pending);

}  // namespace lvkw_core::exec
