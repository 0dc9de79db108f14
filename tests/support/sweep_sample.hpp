// Which positions a sweep tries. By default a sample: every kind's first and
// last position and, chosen by a seed that differs from run to run, others up
// to about kSweepSample in all. LVKW_SWEEP_SEED=<n> chooses the same sample
// again; LVKW_SWEEP=all tries every position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lvkw_test {

inline constexpr std::size_t kSweepSample = 24;

// LVKW_SWEEP=all.
bool sweep_all();

// This process's seed: LVKW_SWEEP_SEED, or a fresh one drawn once.
std::uint64_t sweep_seed();

// "LVKW_SWEEP_SEED=<n>", printed with every failure of a sampled sweep.
std::string sweep_seed_note();

// The first and last index of each distinct kind in `kinds`, sorted.
std::vector<std::size_t> kind_ends(const std::vector<std::string>& kinds);

// The positions shard `shard` of `shards` tries, sorted. A shard owns the
// positions i with i % shards == shard: every one of them with
// LVKW_SWEEP=all, else those in `required` and others chosen by the seed
// (mixed with `sweep`, so each sweep draws its own) up to its part of
// kSweepSample.
std::vector<std::size_t> sweep_positions(const std::string& sweep, std::size_t count,
                                         const std::vector<std::size_t>& required, int shard = 0, int shards = 1);

// The same with the seed given.
std::vector<std::size_t> sweep_positions(std::uint64_t seed, const std::string& sweep, std::size_t count,
                                         const std::vector<std::size_t>& required, int shard = 0, int shards = 1);

}  // namespace lvkw_test
