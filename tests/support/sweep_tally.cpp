#include "tests/support/sweep_tally.hpp"


namespace lvkw_test {

namespace {

// "lvkw-mark:WHAT:K" in an access() call.
bool read_mark(const TracedCall& call, std::string& what, std::size_t& step) {
  const auto at = call.args.find("\"lvkw-mark:");
  if (at == std::string::npos) return false;
  const auto begin = at + 11;
  const auto colon = call.args.find(':', begin);
  const auto end = call.args.find('"', begin);
  if (colon == std::string::npos || end == std::string::npos || colon > end) return false;
  what = call.args.substr(begin, colon - begin);
  step = std::stoul(call.args.substr(colon + 1, end - colon - 1));
  return true;
}

bool is_change_call(const std::string& name) {
  for (const auto& c : kChangeCalls) {
    if (c == name) return true;
  }
  return false;
}

}  // namespace

std::vector<Position> classify(const std::vector<TracedCall>& calls, const std::vector<lvkw_core::plan::Step>& steps) {
  std::vector<Position> out;
  std::string kind = "start";
  std::size_t step = 0;
  std::string point = "after-change";
  bool in_install = false;
  for (const auto& call : calls) {
    std::string what;
    std::size_t k = 0;
    if (read_mark(call, what, k)) {
      if (what == "report") {
        step = k;
        kind = k < steps.size() ? steps[k].op() : "?";
        in_install = false;
      } else if (what == "journalled") {
        point = "before-change";
        in_install = k < steps.size() && steps[k].as<lvkw_core::plan::RunReaperInstaller>() != nullptr;
      } else if (what == "rejournalled") {
        in_install = false;
      } else if (what == "changed") {
        point = "after-change";
        in_install = false;
      }
      continue;
    }
    if (!is_change_call(call.name)) continue;
    out.push_back(Position{call, kind, step, point, in_install});
  }
  return out;
}

std::vector<Position> plain_positions(const std::vector<TracedCall>& calls, const std::string& kind) {
  std::vector<Position> out;
  for (const auto& call : calls) {
    if (is_change_call(call.name)) out.push_back(Position{call, kind, 0, "-"});
  }
  return out;
}

std::vector<std::size_t> kind_ends(const std::vector<Position>& positions) {
  std::vector<std::string> kinds;
  for (const auto& p : positions) kinds.push_back(p.tally_kind());
  return kind_ends(kinds);
}

std::vector<std::size_t> choose(const std::string& sweep, const std::vector<Position>& positions, int shard,
                                int shards) {
  const auto chosen = sweep_positions(sweep, positions.size(), kind_ends(positions), shard, shards);
  std::string line;
  for (std::size_t i : chosen) {
    const auto& p = positions[i];
    line += " " + std::to_string(p.step) + "/" + p.call.name + ":" + std::to_string(p.call.n);
  }
  std::printf("[%s] shard %d/%d (%s): %zu chosen of %zu positions (step/call:N):%s\n", sweep.c_str(), shard, shards,
              sweep_all() ? "LVKW_SWEEP=all" : sweep_seed_note().c_str(), chosen.size(), positions.size(),
              line.c_str());
  return chosen;
}

void SweepTallies::add(const Position& p, bool passed, const std::string& why) {
  for (Tally* t : {&by_kind[p.tally_kind()], &by_point[p.point], &total}) {
    ++t->tried;
    if (passed) ++t->passed;
  }
  if (!passed) {
    failing.push_back("step " + std::to_string(p.step) + " " + p.tally_kind() + " " + p.call.name + ":" +
                      std::to_string(p.call.n) + " " + why);
  }
}

void SweepTallies::print(const std::string& sweep) const {
  for (const auto& [kind, t] : by_kind) std::printf("[%s] kind %-20s %zu/%zu\n", sweep.c_str(), kind.c_str(), t.passed, t.tried);
  for (const auto& [point, t] : by_point) std::printf("[%s] point %-14s %zu/%zu\n", sweep.c_str(), point.c_str(), t.passed, t.tried);
  std::printf("[%s] total %zu/%zu\n", sweep.c_str(), total.passed, total.tried);
  for (const auto& f : failing) {
    std::printf("[%s] failing (%s): %s\n", sweep.c_str(), sweep_seed_note().c_str(), f.c_str());
  }
  std::printf("[%s] positions with leftovers: %zu\n", sweep.c_str(), leftovers.size());
  for (const auto& l : leftovers) std::printf("[%s] leftover: %s\n", sweep.c_str(), l.c_str());
  std::fflush(stdout);
}

}  // namespace lvkw_test
