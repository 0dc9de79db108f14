// Positions of a traced run and the tallies a sweep prints: each position
// is a call that changes files, with the step it falls in and the
// write-ahead kill point it follows, read from the harness's marks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/plan/plan.hpp"
#include "tests/support/sweep_sample.hpp"
#include "tests/support/traced_run.hpp"

namespace lvkw_test {

struct Position {
  TracedCall call;
  std::string kind;   // the op of the step it falls in; "start" before the first step's report
  std::size_t step = 0;
  std::string point;  // "before-change" or "after-change"
  // Inside a REAPER installer's install: journalled, its record of what
  // changed not yet written. Undo may leave that step alone there.
  bool in_install = false;

  // The kind a tally counts it under: install positions apart.
  std::string tally_kind() const { return in_install ? kind + " (install)" : kind; }
};

// The change calls of a trace read with the harness's marks. A position is
// before-change while the journal lists step K and K's change is not
// complete, else after-change (of the last changed step; preparing the next
// one counts here). Install positions run from an installer's first journal
// record to its second (or its end, when it fails).
std::vector<Position> classify(const std::vector<TracedCall>& calls, const std::vector<lvkw_core::plan::Step>& steps);

// Positions of a run without marks (undo, backups), all of one kind.
std::vector<Position> plain_positions(const std::vector<TracedCall>& calls, const std::string& kind);

// The first and last position of each tally kind.
std::vector<std::size_t> kind_ends(const std::vector<Position>& positions);

// The positions shard `shard` of `shards` takes (see sweep_positions, with
// each kind's ends required), printed with the seed.
std::vector<std::size_t> choose(const std::string& sweep, const std::vector<Position>& positions, int shard = 0,
                                int shards = 1);

struct Tally {
  std::size_t passed = 0;
  std::size_t tried = 0;
};

struct SweepTallies {
  std::map<std::string, Tally> by_kind;
  std::map<std::string, Tally> by_point;
  Tally total;
  std::vector<std::string> failing;    // "step K kind syscall:N why"
  std::vector<std::string> leftovers;  // "syscall:N path"

  void add(const Position& p, bool passed, const std::string& why);
  void print(const std::string& sweep) const;
};

}  // namespace lvkw_test
