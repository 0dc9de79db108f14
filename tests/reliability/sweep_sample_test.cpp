// The sample a sweep tries by default: the required positions always, at
// most about kSweepSample in all, shards that split it without overlap, the
// same sample for the same seed and another for another seed; with
// LVKW_SWEEP=all every position once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "tests/support/sweep_sample.hpp"

namespace lvkw_test {
namespace {

struct SampleCase {
  std::string name;
  std::size_t count;
  std::vector<std::size_t> required;
  int shards;
};

const std::vector<SampleCase> kCases = {
    {"fewer positions than the sample", 12, {0, 11}, 1},
    {"many positions, one shard", 247, {0, 5, 6, 40, 246}, 1},
    {"many positions, eight shards", 247, {0, 1, 2, 3, 17, 100, 101, 246}, 8},
    {"more required than the sample", 60, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 59}, 3},
};

std::vector<std::size_t> all_shards(std::uint64_t seed, const SampleCase& c) {
  std::vector<std::size_t> out;
  for (int shard = 0; shard < c.shards; ++shard) {
    for (std::size_t i : sweep_positions(seed, "sweep", c.count, c.required, shard, c.shards)) {
      EXPECT_EQ(i % static_cast<std::size_t>(c.shards), static_cast<std::size_t>(shard)) << c.name;
      out.push_back(i);
    }
  }
  return out;
}

TEST(SweepSampleTest, TakesTheRequiredAndAtMostAboutTheSample) {
  ::unsetenv("LVKW_SWEEP");
  for (const auto& c : kCases) {
    for (std::uint64_t seed : {0ull, 1ull, 4242ull}) {
      SCOPED_TRACE(c.name + " seed " + std::to_string(seed));
      const auto taken = all_shards(seed, c);
      const std::set<std::size_t> unique(taken.begin(), taken.end());
      EXPECT_EQ(unique.size(), taken.size()) << "shards overlap";
      for (std::size_t r : c.required) EXPECT_TRUE(unique.contains(r)) << r;
      // Each shard takes its required ones, then fills its part of the
      // sample (rounded up) while it owns positions.
      const auto n = static_cast<std::size_t>(c.shards);
      const std::size_t part = (kSweepSample + n - 1) / n;
      std::size_t expected = 0;
      for (std::size_t shard = 0; shard < n; ++shard) {
        const std::size_t owned = c.count / n + (shard < c.count % n ? 1 : 0);
        const auto required = static_cast<std::size_t>(
            std::count_if(c.required.begin(), c.required.end(), [&](std::size_t r) { return r % n == shard; }));
        expected += std::min(owned, std::max(required, part));
      }
      EXPECT_EQ(taken.size(), expected);
      EXPECT_LE(taken.size(), std::max(c.required.size(), kSweepSample) + n);
      EXPECT_EQ(taken, all_shards(seed, c)) << "the same seed chooses the same";
    }
  }
}

TEST(SweepSampleTest, AnotherSeedChoosesAnotherSample) {
  ::unsetenv("LVKW_SWEEP");
  const SampleCase c = kCases[1];
  const auto first = all_shards(1, c);
  std::size_t differing = 0;
  for (std::uint64_t seed = 2; seed < 6; ++seed) differing += all_shards(seed, c) != first;
  EXPECT_EQ(differing, 4u);
  // Each sweep draws its own sample from the same seed.
  EXPECT_NE(sweep_positions(1, "one", 247, {}), sweep_positions(1, "another", 247, {}));
}

TEST(SweepSampleTest, AllTakesEveryPositionOnce) {
  ::setenv("LVKW_SWEEP", "all", 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto taken = all_shards(7, c);
    std::sort(taken.begin(), taken.end());
    ASSERT_EQ(taken.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(taken[i], i);
  }
  ::unsetenv("LVKW_SWEEP");
}

TEST(SweepSampleTest, KindEndsAreEachKindsFirstAndLast) {
  using Kinds = std::vector<std::string>;  // the tally has a kind_ends of its own
  EXPECT_EQ(kind_ends(Kinds{"a", "a", "b", "a", "c", "b", "b"}), (std::vector<std::size_t>{0, 2, 3, 4, 6}));
  EXPECT_EQ(kind_ends(Kinds{"a"}), (std::vector<std::size_t>{0}));
  EXPECT_EQ(kind_ends(Kinds{}), (std::vector<std::size_t>{}));
}

}  // namespace
}  // namespace lvkw_test
