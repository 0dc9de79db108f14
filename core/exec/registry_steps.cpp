#include "core/exec/registry_steps.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/exec/pending.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using plan::RegSpec;
using plan::UndoInfo;
using registry::RegEntry;
using registry::Registry;

namespace {

std::optional<RegSpec> spec_of(const std::optional<RegEntry>& entry) {
  if (!entry) return std::nullopt;
  return to_spec(*entry);
}

}  // namespace

Result<UndoInfo> apply_registry_upsert(const plan::RegistryUpsert& step, const WriteAhead& write_ahead,
                                       PendingWrites& pending, const ReadBack& read_back) {
  auto held = pending.registry();
  if (!held) return std::unexpected(std::move(held.error()));
  Registry* reg = *held;
  auto before = reg->find(step.entry.remote, step.entry.category, step.entry.package);
  if (!before) return std::unexpected(std::move(before.error()));

  // What the registry will hold: the entry's files in path order, its flags
  // joined to the ones already stored.
  RegSpec written = step.entry;
  std::stable_sort(written.files.begin(), written.files.end(),
                   [](const plan::RegSpecFile& a, const plan::RegSpecFile& b) { return a.path < b.path; });
  if (*before) written.flags |= (*before)->flags;
  plan::RegistryRestore record{.previous = spec_of(*before), .written = std::move(written)};
  if (auto journalled = write_ahead(record); !journalled) return std::unexpected(std::move(journalled.error()));

  auto replaced = reg->upsert(step.entry);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  record.previous = spec_of(*replaced);
  if (auto stored = read_back(*reg, step.entry)) {
    record.written = spec_of(*stored);
  } else {
    std::fprintf(stderr, "lvkw: registry entry %s/%s/%s could not be read back: %s\n", step.entry.remote.c_str(),
                 step.entry.category.c_str(), step.entry.package.c_str(), stored.error().message().c_str());
  }
  return UndoInfo(std::move(record));
}

Result<UndoInfo> apply_registry_remove(const plan::RegistryRemove& step, const WriteAhead& write_ahead,
                                       PendingWrites& pending) {
  auto held = pending.registry();
  if (!held) return std::unexpected(std::move(held.error()));
  Registry* reg = *held;
  auto before = reg->find(step.remote, step.category, step.package);
  if (!before) return std::unexpected(std::move(before.error()));
  plan::RegistryRestore record{.previous = spec_of(*before), .written = std::nullopt};
  if (auto journalled = write_ahead(record); !journalled) return std::unexpected(std::move(journalled.error()));

  auto removed = reg->remove(step.remote, step.category, step.package);
  if (!removed) return std::unexpected(std::move(removed.error()));
  record.previous = spec_of(*removed);
  return UndoInfo(std::move(record));
}

}  // namespace lvkw_core::exec
