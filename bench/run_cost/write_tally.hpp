// Bytes this program writes, by the kind of file written: the program defines
// write, pwrite and pwrite64, counting what each call wrote (by the path of
// its descriptor) before handing the work to the kernel, so that the library
// linked into it, SQLite included, writes through them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace lvkw_bench {

// Starts counting the writes below `resource_dir` (and forgets earlier counts).
void tally_writes(const std::filesystem::path& resource_dir);
// Stops counting; the bytes written per kind since tally_writes.
std::map<std::string, std::uint64_t> stop_tally();

}  // namespace lvkw_bench
