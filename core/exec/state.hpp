// The strict side of the run state file (core/exec/exec.hpp has the names and
// the lenient reader): what state steps and undo read before they change an
// entry, and the one writer.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"

namespace lvkw_core::exec {

// The run state of a resource folder. No file: the empty map. A file that
// is there but cannot be read (a folder, a FIFO, a read error) fails with Io
// naming it, and nothing moves. Content that is not one JSON object is
// moved aside to "state.json.corrupt-<YYYY-MM-DDTHHMMSSZ>" ("-1", "-2", ...
// when taken; never replacing a file) and one "lvkw: " line goes to standard
// error (when it cannot be moved, the Io of the move: the next save would
// overwrite it); then the map of "state.json.bak" is used when that is a regular file
// holding a JSON object, else the empty map.
Result<RunState> load_state_strict(const std::filesystem::path& resource_dir, const Clock& clock = system_clock_now);

// Writes the map as pretty JSON, keys in byte order at every level. The
// bytes of a regular "state.json" there before go to "state.json.bak" first
// (a failure there is passed over). Io when the state file cannot be written;
// it then stays as it was.
Result<void> save_state(const std::filesystem::path& resource_dir, const RunState& state);

}  // namespace lvkw_core::exec
