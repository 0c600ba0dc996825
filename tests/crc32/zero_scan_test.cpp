// The zero scan: every boundary at which the register is zero, found by the
// table-driven streams and by the engines' chunk-end kernels alike, against
// the register walked one bit at a time.
#include "tailseek/zero_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "crc32_reference.hpp"
#include "each_engine.hpp"
#include "zero_fill_oracle.hpp"
#include "zero_scan_paths.hpp"

namespace tailseek {
namespace {

using testing::reference_register;

class ZeroScan : public testing::EachEngine {};
INSTANTIATE_TEST_SUITE_P(Engines, ZeroScan, ::testing::ValuesIn(testing::engine_names()),
                         testing::engine_test_name);

// The boundaries (positive multiples of `stride`) at which the register,
// walked one bit at a time, is zero: the scan's brute-force reference.
std::vector<std::uint64_t> zero_boundaries(std::span<const std::byte> bytes, std::uint32_t reg,
                                           std::uint64_t stride) {
  std::vector<std::uint64_t> found;
  for (std::size_t p = 0; p < bytes.size(); ++p) {
    reg = reference_register(bytes.subspan(p, 1), reg);
    if ((p + 1) % stride == 0 && reg == 0) found.push_back((p + 1) / stride);
  }
  return found;
}

// Collects the runs a scan reports, checking that they come in order.
class CollectingSink : public BoundaryRunSink {
 public:
  void add(BoundaryRun run) override {
    EXPECT_LE(run.first, run.last);
    if (!numbers.empty()) {
      EXPECT_GE(run.first + 1, numbers.back() + 1) << "a run out of order";
    }
    for (std::uint64_t n = run.first; n <= run.last; ++n) {
      if (numbers.empty() || n > numbers.back()) numbers.push_back(n);
    }
  }
  std::vector<std::uint64_t> numbers;
};

// Random bytes in which the register from `start` is made zero now and then
// (four bytes overwritten with the register before them), often followed by
// a run of zero bytes that keeps it zero.
std::vector<std::byte> bytes_with_zero_registers(std::size_t n, std::uint32_t start,
                                                 std::mt19937& rng) {
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes) b = static_cast<std::byte>(rng());
  std::uint32_t reg = start;
  for (std::size_t p = 0; p < n;) {
    if (rng() % 200 == 0 && p + 4 <= n) {
      for (int i = 0; i < 4; ++i) bytes[p + i] = static_cast<std::byte>(reg >> (8 * i));
      p += 4;
      reg = 0;
      const std::size_t zeros = rng() % 3 == 0 ? 0 : rng() % 600;
      for (std::size_t z = 0; z < zeros && p < n; ++z, ++p) bytes[p] = std::byte{0};
      continue;
    }
    reg = reference_register(std::span(bytes).subspan(p++, 1), reg);
  }
  return bytes;
}

// Strides where the scan's ways part on the active engine, from its limits
// (each limit and both its neighbours), and others in between and beyond:
// the short strides' smallest, a partial block of 9 bytes after the long
// strides' whole blocks (73) and of 4 (100), one short of a power of two,
// two strides fed one chunk after another.
std::vector<std::uint64_t> scan_strides() {
  std::vector<std::uint64_t> strides = {1, 2, 3, 4, 5, 7, 8, 13, 73, 100, 255, 1000, 4096};
  for (const std::uint64_t limit : {active_crc32_engine().chunk_ends_from, kStreamedStrideLimit}) {
    strides.insert(strides.end(), {limit - 1, limit, limit + 1});
  }
  std::sort(strides.begin(), strides.end());
  return strides;
}

// Every stride on both sides of each limit, fed in pieces of every kind of
// size (single bytes, pieces ending mid-group, pieces long enough for the
// side-by-side streams), against the bit-at-a-time walk.
TEST_P(ZeroScan, FindsEveryZeroRegisterAtABoundary) {
  std::mt19937 rng(13);
  for (const std::uint64_t stride : scan_strides()) {
    // Long pieces hold the 2 x 8 chunks the side-by-side streams start at
    // (more than twice over), the longest strides' too.
    const std::size_t longest_piece = std::max<std::size_t>(20000, 40 * stride);
    for (int trial = 0; trial < 6; ++trial) {
      const std::uint32_t start = trial == 0 ? 0 : rng();
      const std::size_t size = stride > active_crc32_engine().chunk_ends_from
                                   ? longest_piece + rng() % longest_piece
                                   : rng() % 40000;
      const auto bytes = bytes_with_zero_registers(size, start, rng);
      const auto expected = zero_boundaries(bytes, start, stride);
      Crc32ZeroScan scan(Crc32Register(start), stride);
      CollectingSink sink;
      for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(
            bytes.size() - done, trial % 3 == 0 ? 1 + rng() % 9 : 1 + rng() % longest_piece);
        scan.feed(std::span(bytes).subspan(done, piece), sink);
        done += piece;
      }
      SCOPED_TRACE(::testing::Message() << "stride " << stride << " bytes " << bytes.size());
      ASSERT_EQ(sink.numbers, expected);
      EXPECT_EQ(scan.position(), bytes.size());
      EXPECT_EQ(scan.raw_register(), Crc32Register(reference_register(bytes, start)));
    }
  }
}

// The register zero every 8 bytes, each time alone: the streams of the short
// strides hold more separate runs than they keep back at once, and end on a
// match, whichever of their runs that is. Last, kByteStreams streams of
// 4 KiB, which the split moves off that multiple.
TEST_P(ZeroScan, ManySeparateMatchesInEveryStream) {
  std::mt19937 rng(14);
  constexpr std::size_t kStep = std::size_t{6} * 8;  // streams times the gap between matches
  std::vector<std::byte> all(kByteStreams * 4096);
  std::uint32_t reg = 0x01020304;
  for (std::size_t p = 0; p < all.size(); p += 8) {
    for (std::size_t i = 0; i < 4; ++i) all[p + i] = static_cast<std::byte>(rng() | 1);
    reg = reference_register(std::span(all).subspan(p, 4), reg);
    for (std::size_t i = 0; i < 4; ++i) all[p + 4 + i] = static_cast<std::byte>(reg >> (8 * i));
    reg = 0;
  }
  std::vector<std::size_t> sizes;
  for (std::size_t size = kStep * 32; size <= kStep * 700; size += kStep) sizes.push_back(size);
  sizes.push_back(all.size());
  for (const std::size_t size : sizes) {
    const auto bytes = std::span(all).first(size);
    for (const std::uint64_t stride : {1, 8}) {
      Crc32ZeroScan scan(Crc32Register(0x01020304), stride);
      CollectingSink sink;
      scan.feed(bytes, sink);
      ASSERT_EQ(sink.numbers, zero_boundaries(bytes, 0x01020304, stride))
          << "stride " << stride << ", " << size << " bytes";
    }
  }
}

// Lone matches far apart, each the only one among the chunks the long
// strides' side-by-side streams handle at once, so that each is found by
// itself wherever it falls among the streams and their chunks.
TEST_P(ZeroScan, FindsLoneMatchesOfTheSideBySideStreams) {
  std::mt19937 rng(15);
  const std::uint64_t shortest = active_crc32_engine().chunk_ends_from;
  for (const std::uint64_t stride :
       {shortest, shortest + 1, std::uint64_t{100}, std::uint64_t{200}}) {
    // Chunks between matches: more than the 8 x 256 of one round of the streams.
    constexpr std::size_t kApart = 2100;
    constexpr std::size_t kMatches = 12;
    std::vector<std::byte> bytes(stride * kApart * kMatches);
    for (auto& b : bytes) b = static_cast<std::byte>(rng());
    std::uint32_t reg = 0x5EED5EED;
    std::size_t fed = 0;
    for (std::size_t k = 0; k < kMatches; ++k) {
      // Make the register zero at boundary n: the four bytes before it
      // become the register there.
      const std::size_t n = k * kApart + 1 + rng() % (kApart - 1);
      const std::size_t at = n * stride - 4;
      reg = reference_register(std::span(bytes).subspan(fed, at - fed), reg);
      for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>(reg >> (8 * i));
      reg = 0;
      fed = at + 4;
    }
    const auto expected = zero_boundaries(bytes, 0x5EED5EED, stride);
    ASSERT_EQ(expected.size(), kMatches);
    Crc32ZeroScan scan(Crc32Register(0x5EED5EED), stride);
    CollectingSink sink;
    scan.feed(bytes, sink);
    EXPECT_EQ(sink.numbers, expected) << "stride " << stride;
  }
}

// Lone matches in long random bytes, at the edges of the 256-byte blocks
// the short strides may go by (a block's first and last bytes, its
// neighbours', a group's and a round's ends, the last whole group's) and in
// the bytes after the last whole group: each the one zero of its block.
TEST_P(ZeroScan, FindsLoneMatchesAtBlockEdges) {
  std::mt19937 rng(16);
  constexpr std::size_t kBlock = kSumBlockBytes;
  constexpr std::size_t kGroup = kSumBlocks * kBlock;
  constexpr std::size_t kRound = 32 * kGroup;
  const std::size_t size = kRound + 3 * kGroup + 3 * kBlock + 77;  // two rounds and a tail
  const std::size_t last_group_end = size / kGroup * kGroup;
  std::vector<std::size_t> zeros_at = {4,
                                       5,
                                       kBlock - 1,
                                       kBlock,
                                       kBlock + 1,
                                       7 * kBlock + 16,
                                       kGroup - 1,
                                       kGroup,
                                       kGroup + 4,
                                       kRound - kBlock,
                                       kRound - 100,  // in the round's last block
                                       kRound,
                                       kRound + 1,
                                       last_group_end - 1,
                                       last_group_end,
                                       last_group_end + 5,
                                       size};
  std::vector<std::byte> bytes(size);
  for (auto& b : bytes) b = static_cast<std::byte>(rng());
  std::uint32_t reg = 0x0BADCAFE;
  std::size_t fed = 0;
  for (const std::size_t p : zeros_at) {
    // The register zero at p: the four bytes before it become the register there.
    const std::size_t at = std::max(p - 4, fed);
    reg = reference_register(std::span(bytes).subspan(fed, at - fed), reg);
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>(reg >> (8 * i));
    reg = 0;
    fed = at + 4;
  }
  for (const std::uint64_t stride : {1, 3, 4, 5}) {
    const auto expected = zero_boundaries(bytes, 0x0BADCAFE, stride);
    Crc32ZeroScan scan(Crc32Register(0x0BADCAFE), stride);
    CollectingSink sink;
    scan.feed(bytes, sink);
    EXPECT_EQ(sink.numbers, expected) << "stride " << stride;
  }
}

// Blocks laid end to end from a start register, each either made to pass
// the blocks' sums (its first two bytes the low 16 bits of the register at
// its start, so that the register after them, brought back over them, has
// those bits zero) or, checked against the sums' contract byte by byte,
// made to pass nowhere; the register walked by a table of the test's own.
class CraftedBlocks {
 public:
  explicit CraftedBlocks(std::uint32_t start) : start_(start), reg_(start) {}

  void add_block(bool passing, std::mt19937& rng) {
    std::array<std::byte, kSumBlockBytes> block{};
    do {
      for (auto& b : block) b = static_cast<std::byte>(rng());
      if (passing) {
        block[0] = static_cast<std::byte>(reg_);
        block[1] = static_cast<std::byte>(reg_ >> 8);
      }
    } while (!passing && passes(block));
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    for (const std::byte b : block) reg_ = testing::kOracleTable.step(reg_, b);
  }
  // Random bytes, passing or not by chance.
  void add_random(std::size_t count, std::mt19937& rng) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto b = static_cast<std::byte>(rng());
      bytes_.push_back(b);
      reg_ = testing::kOracleTable.step(reg_, b);
    }
  }
  // Makes the register zero at the position `back` bytes before the end
  // (at least 4 from the start): the four bytes before it become the
  // register there.
  void plant_match(std::size_t back) {
    const std::size_t at = bytes_.size() - back - 4;
    std::uint32_t reg = walk(start_, 0, at);
    for (std::size_t i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::byte>(reg >> (8 * i));
    reg_ = walk(0, at + 4, bytes_.size());
  }

  const std::vector<std::byte>& bytes() const { return bytes_; }

  // The boundaries at which the register is zero, at stride 1.
  std::vector<std::uint64_t> zero_positions() const {
    std::vector<std::uint64_t> found;
    std::uint32_t reg = start_;
    for (std::size_t p = 0; p < bytes_.size(); ++p) {
      reg = testing::kOracleTable.step(reg, bytes_[p]);
      if (reg == 0) found.push_back(p + 1);
    }
    return found;
  }

 private:
  std::uint32_t walk(std::uint32_t reg, std::size_t from, std::size_t to) const {
    for (std::size_t p = from; p < to; ++p) reg = testing::kOracleTable.step(reg, bytes_[p]);
    return reg;
  }

  // Whether some register within the block, brought back to its start,
  // has its low 16 bits zero: the bytes so far fed to a zero register and
  // brought back, xor the start register (linearity), byte m's share
  // being the byte times x^(-8m).
  bool passes(const std::array<std::byte, kSumBlockBytes>& block) const {
    static const auto back = [] {
      std::array<std::uint32_t, kSumBlockBytes> p{};
      for (std::size_t m = 0; m < kSumBlockBytes; ++m) {
        p[m] = testing::reference_register_after_zeros(0x80000000u, 0xFFFFFFFFu - m);
      }
      return p;
    }();
    std::uint32_t sum = reg_;
    for (std::size_t m = 0; m < kSumBlockBytes; ++m) {
      const auto b = static_cast<std::uint32_t>(block[m]);
      sum ^= testing::reflect(
          testing::plain_multiply_mod_p(testing::reflect(b), testing::reflect(back[m])));
      if ((sum & 0xFFFF) == 0) return true;
    }
    return false;
  }

  std::uint32_t start_;
  std::uint32_t reg_;
  std::vector<std::byte> bytes_;
};

// A round in which kManyPassingBlocks blocks pass sends the rounds after it
// to the streams, one fewer does not; so do kManyPassingEarly in its first
// kProbeGroups groups. The passing blocks (the last of the round among
// them, holding a match) are walked from their own registers.
TEST_P(ZeroScan, TurnsAwayFromTheSumsWhereManyBlocksPass) {
  std::mt19937 rng(17);
  constexpr std::size_t kRoundBlocks = kRoundGroups * kSumBlocks;
  constexpr std::size_t kEarlyBlocks = kProbeGroups * kSumBlocks;
  struct Case {
    std::size_t over;     // blocks the passing ones are spread over
    std::size_t passing;  // the last block of the round besides
    bool turned;
  };
  for (const Case c : {Case{kRoundBlocks, kManyPassingBlocks - 2, false},
                       Case{kRoundBlocks, kManyPassingBlocks - 1, true},
                       Case{kEarlyBlocks, kManyPassingEarly - 1, false},
                       Case{kEarlyBlocks, kManyPassingEarly, true}}) {
    CraftedBlocks blocks(0x600DF00D);
    for (std::size_t k = 0; k < kRoundBlocks; ++k) {
      const bool spread =
          k < c.over && k % (c.over / c.passing) == 0 && k / (c.over / c.passing) < c.passing;
      blocks.add_block(spread || k + 1 == kRoundBlocks, rng);
    }
    blocks.plant_match(17);
    Crc32ZeroScan scan(Crc32Register(0x600DF00D), 1);
    CollectingSink sink;
    scan.feed(blocks.bytes(), sink);
    SCOPED_TRACE(::testing::Message() << c.passing << " passing over " << c.over << " blocks");
    EXPECT_EQ(sink.numbers, blocks.zero_positions());
    EXPECT_EQ(scan.short_stride_backoff().bytes_by_streams > 0,
              c.turned && active_crc32_engine().maybe_zero_blocks != nullptr);
  }
}

// Every block passing for a round and the 16 MiB the streams then take
// from its first kProbeGroups groups on, then the few groups the sums try
// alone, passing everywhere or nowhere, then random bytes and a tail:
// matches at a group's, a round's, the trial's and the file's ends, fed
// whole and in pieces that cut rounds.
TEST_P(ZeroScan, FindsMatchesWhereEveryBlockPassesOrNone) {
  constexpr std::size_t kGroupBlocks = kSumBlocks;
  constexpr std::size_t kRoundBlocks = kRoundGroups * kSumBlocks;
  for (const bool probe_passes : {true, false}) {
    std::mt19937 rng(18);
    CraftedBlocks blocks(0xC0FFEE11);
    for (std::size_t k = 0; k < kGroupBlocks; ++k) blocks.add_block(true, rng);
    blocks.plant_match(0);  // the first group's end
    for (std::size_t k = kGroupBlocks; k < kRoundBlocks; ++k) blocks.add_block(true, rng);
    blocks.plant_match(100);  // in the round's last block
    const std::size_t streams_end = kProbeGroups * kGroupBlocks + kBytesByStreams / kSumBlockBytes;
    for (std::size_t k = kRoundBlocks; k < streams_end; ++k) blocks.add_block(true, rng);
    blocks.plant_match(0);  // the streams' last round's end
    for (std::size_t k = 0; k < kProbeGroups * kGroupBlocks; ++k) {
      blocks.add_block(probe_passes, rng);
    }
    blocks.plant_match(3);  // in the trial's last block
    blocks.add_random(
        (kRoundGroups - kProbeGroups) * kGroupBlocks * kSumBlockBytes + 3 * kSumBlockBytes + 77,
        rng);
    blocks.plant_match(0);  // the file's end
    const auto expected = blocks.zero_positions();
    ASSERT_GE(expected.size(), 6u);
    for (const std::size_t piece : {blocks.bytes().size(), std::size_t{260} << 10}) {
      Crc32ZeroScan scan(Crc32Register(0xC0FFEE11), 1);
      CollectingSink sink;
      for (std::size_t done = 0; done < blocks.bytes().size(); done += piece) {
        scan.feed(
            std::span(blocks.bytes()).subspan(done, std::min(piece, blocks.bytes().size() - done)),
            sink);
      }
      SCOPED_TRACE(::testing::Message()
                   << "trial passing " << probe_passes << ", pieces of " << piece);
      EXPECT_EQ(sink.numbers, expected);
      const bool by_streams = probe_passes && active_crc32_engine().maybe_zero_blocks != nullptr;
      EXPECT_EQ(scan.short_stride_backoff().bytes_by_streams > 0, by_streams);
    }
  }
}

// A long run of zero bytes after a zero register: every boundary in it
// matches, reported as one run however long.
TEST_P(ZeroScan, ReportsAZeroRunAsOneRun) {
  for (const std::uint64_t stride : {1, 3, 64, 100}) {
    std::vector<std::byte> bytes(300000);
    Crc32ZeroScan scan(Crc32Register(0), stride);
    struct CountingSink : BoundaryRunSink {
      void add(BoundaryRun run) override { runs.push_back(run); }
      std::vector<BoundaryRun> runs;
    } sink;
    scan.feed(bytes, sink);
    ASSERT_FALSE(sink.runs.empty()) << stride;
    // A run or so per stream, not one per boundary.
    EXPECT_LE(sink.runs.size(), kByteStreams + 4) << stride;
    EXPECT_EQ(sink.runs.front().first, 1u);
    EXPECT_EQ(sink.runs.back().last, bytes.size() / stride);
    for (std::size_t i = 1; i < sink.runs.size(); ++i) {
      EXPECT_LE(sink.runs[i].first, sink.runs[i - 1].last + 1) << "a gap in the zero run";
    }
  }
}

}  // namespace
}  // namespace tailseek
