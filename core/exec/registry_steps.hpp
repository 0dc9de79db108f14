// The steps that change one entry of ReaPack's registry, and the conversions
// between the plan's entry specs and the registry's entries. The record is
// made from the entry as it stands before the change and journalled first;
// after the change the entry is read back and the record corrected when the
// registry stored something else. The change goes into the batch of the
// run's PendingWrites, committed at its next flush.
#pragma once

#include "core/exec/registry_records.hpp"
#include "core/exec/step.hpp"
#include "core/model.hpp"

namespace lvkw_core::exec {

class PendingWrites;

Result<plan::UndoInfo> apply_registry_upsert(const plan::RegistryUpsert& step, const WriteAhead& write_ahead,
                                             PendingWrites& pending, const ReadBack& read_back = find_entry);
Result<plan::UndoInfo> apply_registry_remove(const plan::RegistryRemove& step, const WriteAhead& write_ahead,
                                             PendingWrites& pending);

}  // namespace lvkw_core::exec
