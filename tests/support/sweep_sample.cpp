/*
 * Picks which positions of a sweep to test, so that a normal run tries a sample and LVKW_SWEEP=all
 * tries each position the shard owns. Required positions are taken first and random ones fill up
 * the sample. The choice depends on the seed, the sweep's name and the shard, so repeating the
 * noted seed with the same inputs repeats the sample.
 */
#include "tests/support/sweep_sample.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string_view>

namespace lvkw_test {

namespace {

std::uint64_t seed_from_env() {
  const char* text = std::getenv("LVKW_SWEEP_SEED");
  if (!text || !*text) return std::random_device{}();
  const std::string_view s(text);
  std::uint64_t seed = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seed);
  // Rejects trailing text such as "12x", a sign, and numbers beyond 64 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) {
    // A mistyped seed must not quietly try another sample than the one asked for.
    std::fprintf(stderr, "LVKW_SWEEP_SEED must be a decimal number, got '%s'\n", text);
    std::exit(2);
  }
  return seed;
}

// FNV-1a: stable from build to build, unlike std::hash.
std::uint32_t name_hash(const std::string& name) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

bool sweep_all() {
  const char* sweep = std::getenv("LVKW_SWEEP");
  return sweep && std::string_view(sweep) == "all";
}

std::uint64_t sweep_seed() {
  // Drawn once, so the sweeps of a process and the printed note agree on the seed.
  static const std::uint64_t seed = seed_from_env();
  return seed;
}

std::string sweep_seed_note() { return "LVKW_SWEEP_SEED=" + std::to_string(sweep_seed()); }

// Gives the first and last index of each kind: a, b, a, a yields 0, 1 and 3. The set merges the
// two ends of a kind that occurs once.
std::vector<std::size_t> kind_ends(const std::vector<std::string>& kinds) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> ends;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto [it, fresh] = ends.try_emplace(kinds[i], i, i);
    if (!fresh) it->second.second = i;
  }
  std::set<std::size_t> out;
  for (const auto& [kind, e] : ends) {
    out.insert(e.first);
    out.insert(e.second);
  }
  return {out.begin(), out.end()};
}

std::vector<std::size_t> sweep_positions(const std::string& sweep, std::size_t count,
                                         const std::vector<std::size_t>& required, int shard, int shards) {
  return sweep_positions(sweep_seed(), sweep, count, required, shard, shards);
}

std::vector<std::size_t> sweep_positions(std::uint64_t seed, const std::string& sweep, std::size_t count,
                                         const std::vector<std::size_t>& required, int shard, int shards) {
  const auto n = static_cast<std::size_t>(std::max(shards, 1));
  const auto own = static_cast<std::size_t>(std::max(shard, 0));
  std::vector<std::size_t> owned;
  // Shard 1 of 3 with a count of 10 owns 1, 4 and 7.
  for (std::size_t i = own; i < count; i += n) owned.push_back(i);
  if (sweep_all()) return owned;

  std::set<std::size_t> taken;
  for (std::size_t r : required) {
    if (r < count && r % n == own) taken.insert(r);
  }
  std::vector<std::size_t> rest;
  for (std::size_t i : owned) {
    if (!taken.contains(i)) rest.push_back(i);
  }
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), name_hash(sweep),
                    static_cast<std::uint32_t>(own)};
  std::mt19937_64 random(seq);
  std::shuffle(rest.begin(), rest.end(), random);
  // Rounds up, so the shards together reach the sample size: 20 over 3 shards would be 7 each.
  // Required positions may exceed this share and are all kept.
  const std::size_t part = (kSweepSample + n - 1) / n;
  for (std::size_t i = 0; i < rest.size() && taken.size() < part; ++i) taken.insert(rest[i]);
  return {taken.begin(), taken.end()};
}

}  // namespace lvkw_test
