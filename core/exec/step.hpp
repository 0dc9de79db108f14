// What the code of every step kind shares with the run that applies it: the
// run's map of placed files, the write-ahead callback that journals a record
// before its change, the batch of pending writes and the download limit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/error.hpp"
#include "core/plan/journal.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_core::exec {

// Per run: target text -> SHA-256 of what place_file put there. Never stored.
using RunMap = std::map<std::string, std::string>;

// Journals the record of the step about to change something (flushed to
// disk before it returns success). Called once per journalled step before its
// change; a step that corrects its record afterwards may call it again.
using WriteAhead = std::function<Result<void>(const plan::UndoInfo&)>;

class PendingWrites;

// Downloads are held whole in memory up to 512 MiB.
inline constexpr std::uint64_t kMaxDownloadBytes = 536870912;

}  // namespace lvkw_core::exec
