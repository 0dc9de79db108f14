// A test world's home: where a program that runs the real commands over a
// world (the interface test bench, the window's style walk) keeps the user's
// files, and how it is built from the world's folder.
//
// A world folder holds `home/` (copied, tests/support/home_copy.hpp),
// `setup.jsonl` (lines of tests/support/line_runner.hpp run once over the
// copy, plus the kinds of world_lines) and `fetch.json` (its network,
// tests/support/world_fetcher.hpp); each is optional.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/line_runner.hpp"
#include "tests/support/world_fetcher.hpp"

namespace lvkw_test {

// Files a world's network serves that are made, not kept: REAPER's archive
// (tests/support/reaper_archive.hpp) as `${LVKW_WORLD_FILES}/reaper.tar.xz`.
// Made in a fresh folder, named by LVKW_WORLD_FILES while this lives (also
// LVKW_REAL_FIXTURES, the real indexes, when unset), removed afterwards.
// The archive is the same bytes every time, so its checksum in a cached
// page stays right from one run to the next.
class WorldFiles {
 public:
  WorldFiles();
  ~WorldFiles();
  WorldFiles(const WorldFiles&) = delete;
  WorldFiles& operator=(const WorldFiles&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Points HOME and the XDG data, config and cache folders into `home`, and
// detection at the standard places inside it only, for the whole process, so
// that a REAPER installed on the machine never shows up. Call it before
// other threads start.
void use_home(const std::filesystem::path& home);

// Detection's standard places inside the current HOME only.
void look_only_in_home();

// The process-wide approved hosts from the store in the current home; an
// error when the store cannot be opened.
std::expected<void, std::string> approve_stored_hosts();

// The line kinds a world's setup adds to the runner's own:
//   {"write": "rel/path", "text": "...", "mode": "755"}  a file under the home
//       (parents made; "mode" octal, for an executable script)
//   {"delete": "rel/path"}                              a file or folder under the home
//   {"fetch": {address: entry}}                         the fetcher's answers from then on
//   {"installIdOf": "${HOME}/x", "as": "NAME"}          ${NAME}: the id of the
//       installation in that folder, for the lines after it
// Paths are relative to `home` and may not leave it.
LineRunner::ExtraLine world_lines(std::filesystem::path home, std::shared_ptr<WorldFetcher> fetcher);

// Builds the world's home in `home` (made when missing; a WorldFiles must
// live): copies `home/`,
// points the process at it (use_home), then runs `setup.jsonl` with the real
// commands over the world's network, writing the runner's output lines to
// `transcript`. An error names the first thing that went wrong. A command
// still unanswered at the end ends the process with status 1 at once: its
// threads would hold the stop forever.
std::expected<void, std::string> prepare_world_home(const std::filesystem::path& world,
                                                    const std::filesystem::path& home, std::ostream& transcript);

}  // namespace lvkw_test
