#include "match_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "fake_platform.hpp"

namespace tailseek {
namespace {

using testing::FakePlatform;

std::vector<std::uint64_t> descending(const MatchSet& set) {
  std::vector<std::uint64_t> numbers;
  set.for_each_descending([&](std::uint64_t n) { numbers.push_back(n); });
  return numbers;
}

std::vector<std::uint64_t> descending(const std::set<std::uint64_t>& reference) {
  return {reference.rbegin(), reference.rend()};
}

constexpr std::uint64_t kWindow = MatchSet::kWindow;

// Runs that touch, overlap or repeat the last one merge; what comes out is
// every number once, largest first.
TEST(MatchSet, GivesEveryNumberOnceLargestFirst) {
  FakePlatform platform;
  MatchSet set(platform);
  EXPECT_TRUE(set.empty());
  for (const BoundaryRun run : std::vector<BoundaryRun>{
           {1, 1}, {3, 5}, {6, 6}, {6, 8}, {8, 8}, {20, 20}, {kWindow - 1, kWindow + 2}}) {
    set.add(run);
  }
  EXPECT_EQ(descending(set), (std::vector<std::uint64_t>{kWindow + 2, kWindow + 1, kWindow,
                                                         kWindow - 1, 20, 8, 7, 6, 5, 4, 3, 1}));
}

// A file ending in many zero bytes is one run, whatever its length.
TEST(MatchSet, AZeroTailIsOneRun) {
  FakePlatform platform;
  MatchSet set(platform);
  for (std::uint64_t first = 1000; first < 1000 + 10 * kWindow; first += 4096) {
    set.add({first, first + 4095});
  }
  EXPECT_EQ(set.bytes_held(), MatchSet::kPageBytes);
  std::uint64_t count = 0, previous = 0;
  set.for_each_descending([&](std::uint64_t n) {
    if (count != 0) {
      ASSERT_EQ(n, previous - 1);
    }
    previous = n;
    ++count;
  });
  EXPECT_EQ(count, 10 * kWindow);
  EXPECT_EQ(previous, 1000u);
}

// Matches crafted to be as costly as possible (isolated, so no two merge)
// turn windows into bitmaps: never more than one bit per candidate, plus
// the page being filled and the one a window is becoming. Isolated numbers
// and runs mixed, some reaching past their window, against a std::set.
TEST(MatchSet, HoldsAtMostABitPerCandidate) {
  for (const std::uint64_t gap : {2, 3, 7, 100}) {
    SCOPED_TRACE(gap);
    FakePlatform platform;
    MatchSet set(platform);
    std::set<std::uint64_t> reference;
    std::mt19937 rng(static_cast<unsigned>(gap));
    const std::uint64_t candidates = 5 * kWindow + 12345;
    std::size_t most_held = 0;
    for (std::uint64_t n = 1; n <= candidates; n += gap) {
      // Now and then a run long enough to cross into the next window.
      const std::uint64_t last = rng() % 20000 == 0 ? n + rng() % (kWindow / 2) : n;
      set.add({n, last});
      for (std::uint64_t m = n; m <= last; ++m) reference.insert(m);
      n = last;
      most_held = std::max(most_held, set.bytes_held());
    }
    EXPECT_LE(most_held, candidates / 8 + 2 * MatchSet::kPageBytes);
    EXPECT_GE(most_held, candidates / 8 / gap / 2) << "the matches were not crowded enough to test";
    EXPECT_EQ(descending(set), descending(reference));
  }
}

// The run that turns its window into a bitmap reaches past the window: its
// part beyond stays a run.
TEST(MatchSet, ARunReachingPastAWindowTurnedBitmapKeepsItsRest) {
  FakePlatform platform;
  MatchSet set(platform);
  std::vector<std::uint64_t> expected;
  std::uint64_t n = 1;
  for (std::size_t runs = 0; runs < MatchSet::kMaxRunsPerWindow; ++runs, n += 3) {
    set.add({n, n});
    expected.push_back(n);
  }
  set.add({n, kWindow + 99});
  for (std::uint64_t m = n; m <= kWindow + 99; ++m) expected.push_back(m);
  EXPECT_EQ(descending(set), std::vector<std::uint64_t>(expected.rbegin(), expected.rend()));
}

TEST(MatchSet, RunningOutOfMemoryAborts) {
  FakePlatform platform;
  platform.refuse_allocation = 0;
  MatchSet set(platform);
  EXPECT_THROW(set.add({1, 1}), testing::ProcessAborted);
  EXPECT_EQ(platform.error, "memory allocation of 65536 bytes failed\n");
}

TEST(MatchSet, GivesBackEveryPage) {
  FakePlatform platform;
  {
    MatchSet set(platform);
    for (std::uint64_t n = 1; n < 3 * kWindow; n += 2) set.add({n, n});
    EXPECT_GT(platform.allocation_sizes.size(), 3u);
  }
  EXPECT_EQ(platform.bytes_outstanding(), 0u);
}

}  // namespace
}  // namespace tailseek
