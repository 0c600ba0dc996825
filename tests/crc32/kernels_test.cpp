// The zero scan's kernels at their own interface (the contracts in
// engines.hpp), on every engine this machine runs, each against a reference
// written here from the definition: every output row of the chunk-end
// registers, every corrected register of the shifted starts, and the very
// step at which the byte streams stop. An engine that leaves a kernel null
// is tested with the portable form the scan runs in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "crc32_reference.hpp"
#include "each_engine.hpp"
#include "engines.hpp"
#include "zero_scan_paths.hpp"

namespace tailseek {
namespace {

using testing::plain_multiply_mod_p;
using testing::reference_register;
using testing::reference_register_after_zeros;
using testing::reflect;

// a * b mod P, both reflected, by the plain-order reference.
std::uint32_t reference_multiply(std::uint32_t a, std::uint32_t b) {
  return reflect(plain_multiply_mod_p(reflect(a), reflect(b)));
}

std::vector<std::byte> random_bytes(std::size_t n, std::mt19937& rng) {
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes) b = static_cast<std::byte>(rng());
  return bytes;
}

// The engines that have a kernel of their own in `field`.
template <class Kernel>
std::vector<std::string_view> engines_with(Kernel Crc32Engine::*field) {
  std::vector<std::string_view> names;
  for (const auto& engine : crc32_engines()) {
    if (engine.*field != nullptr) names.push_back(engine.name);
  }
  return names;
}

// --- Crc32ChunkEndRegisters -------------------------------------------------

// The kernel the scan runs on `engine`: its own, or the portable form over
// its update.
void chunk_end_registers_of(const Crc32Engine& engine, const std::uint32_t* start_registers,
                            const std::byte* const* streams, std::size_t stride, std::size_t chunks,
                            std::uint32_t* out) {
  if (engine.chunk_end_registers != nullptr) {
    engine.chunk_end_registers(start_registers, streams, stride, chunks, out);
  } else {
    chunk_end_registers_by_update(engine.update, start_registers, streams, stride, chunks, out);
  }
}

// Strides the scan gives the kernel, from its limits: the shortest, with
// every size of partial block after one and after two whole 16-byte blocks
// (stride mod 16 from 0 to 15; where the rows switch from their streams to
// the chunk ends, 16 or 32, among them), and the longest with its
// neighbours.
std::vector<std::size_t> chunk_end_strides() {
  std::vector<std::size_t> strides;
  for (const std::size_t blocks : {1, 2}) {
    for (std::size_t partial = 0; partial < 16; ++partial) {
      strides.push_back(blocks * kShortestChunkEndStride + partial);
    }
  }
  for (const std::uint64_t stride :
       {std::uint64_t{100}, std::uint64_t{255}, kStreamedStrideLimit - 1, kStreamedStrideLimit,
        kStreamedStrideLimit + 1}) {
    strides.push_back(stride);
  }
  return strides;
}

constexpr std::size_t kMostChunks = 300;

// Chunk counts from 1 to kMostChunks: each count up to 17 (the kernels'
// unrolled steps), then around powers of two.
std::vector<std::size_t> chunk_counts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 1; n <= 17; ++n) counts.push_back(n);
  for (const std::size_t n : {31, 32, 33, 127, 128, 129, 255, 256, 257}) counts.push_back(n);
  counts.push_back(kMostChunks);
  return counts;
}

// kChunkEndStreams streams of kMostChunks chunks laid end to end, the last
// ending where its allocation ends, their start registers, and every
// stream's register after each chunk, walked one bit at a time: made once
// per stride, for every engine.
struct ChunkEndCase {
  std::vector<std::byte> bytes;
  std::array<std::uint32_t, kChunkEndStreams> starts{};
  std::vector<std::uint32_t> expected;  // [m * kChunkEndStreams + j]
};

const ChunkEndCase& chunk_end_case(std::size_t stride) {
  static std::map<std::size_t, ChunkEndCase> cases;
  auto [it, added] = cases.try_emplace(stride);
  ChunkEndCase& c = it->second;
  if (!added) return c;
  std::mt19937 rng(static_cast<std::uint32_t>(stride));
  c.bytes = random_bytes(kChunkEndStreams * kMostChunks * stride, rng);
  c.expected.resize(kMostChunks * kChunkEndStreams);
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
    c.starts[j] = j % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());  // the scan starts at zero
    std::uint32_t reg = c.starts[j];
    for (std::size_t m = 0; m < kMostChunks; ++m) {
      const std::size_t at = (j * kMostChunks + m) * stride;
      reg = reference_register(std::span(c.bytes).subspan(at, stride), reg);
      c.expected[m * kChunkEndStreams + j] = reg;
    }
  }
  return c;
}

class ChunkEndRegisters : public testing::EachEngine {};
INSTANTIATE_TEST_SUITE_P(Engines, ChunkEndRegisters, ::testing::ValuesIn(testing::engine_names()),
                         testing::engine_test_name);

TEST_P(ChunkEndRegisters, EveryRowMatchesTheRegisterWalkedBitByBit) {
  const Crc32Engine& engine = active_crc32_engine();
  for (const std::size_t stride : chunk_end_strides()) {
    const ChunkEndCase& c = chunk_end_case(stride);
    std::array<const std::byte*, kChunkEndStreams> streams{};
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      streams[j] = c.bytes.data() + j * kMostChunks * stride;
    }
    for (const std::size_t chunks : chunk_counts()) {
      std::vector<std::uint32_t> out(chunks * kChunkEndStreams);  // no room past the last row
      chunk_end_registers_of(engine, c.starts.data(), streams.data(), stride, chunks, out.data());
      for (std::size_t row = 0; row < out.size(); ++row) {
        ASSERT_EQ(out[row], c.expected[row])
            << "stride " << stride << ", " << chunks << " chunks: stream " << row % kChunkEndStreams
            << " after chunk " << row / kChunkEndStreams;
      }
    }
  }
}

// --- Crc32AddShiftedStarts --------------------------------------------------

// The kernel the scan runs on `engine`: its own, or the portable form by
// the factor's table.
bool add_shifted_starts_of(const Crc32Engine& engine, const std::uint32_t* start_registers,
                           std::uint32_t factor, std::size_t chunks, std::uint32_t* registers) {
  if (engine.add_shifted_starts != nullptr) {
    return engine.add_shifted_starts(start_registers, factor, chunks, registers);
  }
  return add_shifted_starts_by_table(shift_table(factor), start_registers, chunks, registers);
}

class AddShiftedStarts : public testing::EachEngine {};
INSTANTIATE_TEST_SUITE_P(Engines, AddShiftedStarts, ::testing::ValuesIn(testing::engine_names()),
                         testing::engine_test_name);

// Every register against start * factor^(m + 1) xored in by the reference
// multiplication, for every chunk count the chunk-end test uses; and the
// answer to "any zero?", with a zero made at each row of the short counts
// and at the first and last rows of the long ones, in turn.
TEST_P(AddShiftedStarts, EveryRegisterMatchesAndEveryZeroIsSeen) {
  const Crc32Engine& engine = active_crc32_engine();
  std::mt19937 rng(21);
  // The factors of the strides at the limits, and any other.
  const std::uint32_t factors[] = {
      reference_register_after_zeros(0x80000000u, kShortestChunkEndStride),
      reference_register_after_zeros(0x80000000u, kStreamedStrideLimit),
      static_cast<std::uint32_t>(rng()),
  };
  for (const std::uint32_t factor : factors) {
    std::array<std::uint32_t, kChunkEndStreams> starts{};
    for (auto& s : starts) s = static_cast<std::uint32_t>(rng());
    // shifted[m * kChunkEndStreams + j]: starts[j] * factor^(m + 1).
    std::vector<std::uint32_t> shifted(kMostChunks * kChunkEndStreams);
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      std::uint32_t s = starts[j];
      for (std::size_t m = 0; m < kMostChunks; ++m) {
        s = reference_multiply(s, factor);
        shifted[m * kChunkEndStreams + j] = s;
      }
    }
    for (const std::size_t chunks : chunk_counts()) {
      std::vector<std::size_t> zero_rows{kMostChunks};  // none
      for (std::size_t m = 0; m < chunks; ++m) {
        if (chunks <= 17 || m < 4 || m + 4 >= chunks) zero_rows.push_back(m);
      }
      for (const std::size_t zero_row : zero_rows) {
        std::vector<std::uint32_t> registers(chunks * kChunkEndStreams);
        for (auto& r : registers) r = static_cast<std::uint32_t>(rng()) | 1;
        const std::size_t zero_at = zero_row * kChunkEndStreams + zero_row % kChunkEndStreams;
        if (zero_row < chunks) registers[zero_at] = shifted[zero_at];
        std::vector<std::uint32_t> expected = registers;
        bool any_zero = false;
        for (std::size_t k = 0; k < expected.size(); ++k) {
          expected[k] ^= shifted[k];
          any_zero |= expected[k] == 0;
        }
        ASSERT_EQ(any_zero, zero_row < chunks);  // no zero but the one made
        const bool found =
            add_shifted_starts_of(engine, starts.data(), factor, chunks, registers.data());
        SCOPED_TRACE(::testing::Message() << "factor " << std::hex << factor << std::dec << ", "
                                          << chunks << " chunks, zero at row " << zero_row);
        ASSERT_EQ(registers, expected);
        ASSERT_EQ(found, any_zero);
      }
    }
  }
}

// --- Crc32ByteStreamSteps ---------------------------------------------------

class ByteStreamSteps : public testing::EachEngine {};
INSTANTIATE_TEST_SUITE_P(Engines, ByteStreamSteps,
                         ::testing::ValuesIn(engines_with(&Crc32Engine::byte_stream_steps)),
                         testing::engine_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ByteStreamSteps);

// x^(-32) mod P, reflected: x^(8n) for 8n = -32 mod (2^32 - 1), the order
// of x, so n = 2^32 - 1 - 4.
const std::uint32_t kXToTheMinus32 = reference_register_after_zeros(0x80000000u, 0xFFFFFFFBu);

constexpr std::size_t kSteps = 24;  // six groups of four

// kByteStreams streams of `steps` steps (kSteps unless said), each in its
// own allocation, with their registers.
struct ByteStreams {
  std::array<std::vector<std::byte>, kByteStreams> data;
  std::array<std::uint32_t, kByteStreams> registers{};

  explicit ByteStreams(std::mt19937& rng, std::size_t steps = kSteps) {
    for (std::size_t j = 0; j < kByteStreams; ++j) {
      data[j] = random_bytes(4 * steps, rng);
      registers[j] = static_cast<std::uint32_t>(rng());
    }
  }

  // Stream j's register after `bytes` of its bytes, walked bit by bit.
  std::uint32_t register_after(std::size_t j, std::size_t bytes) const {
    return reference_register(std::span(data[j]).first(bytes), registers[j]);
  }

  // Makes stream j's register `value` after `at` (at least 4) bytes: feeding
  // 4 bytes D to r gives (r xor D) * x^32, so D = r xor value * x^(-32).
  void plant(std::size_t j, std::size_t at, std::uint32_t value) {
    const std::uint32_t before = register_after(j, at - 4);
    const std::uint32_t word = before ^ reference_multiply(value, kXToTheMinus32);
    for (std::size_t i = 0; i < 4; ++i) {
      data[j][at - 4 + i] = static_cast<std::byte>(word >> (8 * i));
    }
  }

  // The step at which the contract stops: the first within which some
  // register is zero (at its start or after 1 to 3 of its bytes), or the
  // last whole group's end within `steps`.
  std::size_t stop_step(std::size_t steps) const {
    const std::size_t whole = steps / 4 * 4;
    std::size_t stop = whole;
    for (std::size_t j = 0; j < kByteStreams; ++j) {
      std::uint32_t reg = registers[j];
      for (std::size_t at = 0; at < 4 * stop; ++at) {
        if (reg == 0) {
          stop = at / 4;
          break;
        }
        reg = reference_register(std::span(data[j]).subspan(at, 1), reg);
      }
    }
    return stop;
  }

  // Runs the kernel over `steps`; checks the step it returns and the
  // registers it leaves.
  void check(Crc32ByteStreamSteps kernel, std::size_t steps) const {
    std::array<const std::byte*, kByteStreams> pointers{};
    for (std::size_t j = 0; j < kByteStreams; ++j) pointers[j] = data[j].data();
    std::array<std::uint32_t, kByteStreams> after = registers;
    const std::size_t stopped = kernel(after.data(), pointers.data(), steps);
    const std::size_t expected = stop_step(steps);
    ASSERT_EQ(stopped, expected) << steps << " steps";
    for (std::size_t j = 0; j < kByteStreams; ++j) {
      ASSERT_EQ(after[j], register_after(j, 4 * expected)) << "stream " << j;
    }
  }
};

// The first four bytes of a step, as a little-endian number.
std::uint32_t word_at(const std::vector<std::byte>& data, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
  return word;
}

// A zero register at every position within a group of four steps, after
// whole groups and at the very start, in every stream (in the middle group
// each position in each of them), with a second zero in another stream a
// step or two later; the kernel must stop at the step that holds the first,
// or at the end of the steps it was given.
TEST_P(ByteStreamSteps, StopsAtTheStepWhereARegisterIsZero) {
  const Crc32ByteStreamSteps kernel = active_crc32_engine().byte_stream_steps;
  std::mt19937 rng(22);
  for (std::size_t steps = 0; steps <= kSteps; ++steps) {
    ByteStreams streams(rng);
    SCOPED_TRACE(::testing::Message() << "no zero, " << steps << " steps");
    streams.check(kernel, steps);
  }
  for (std::size_t group = 0; group < 3; ++group) {
    for (std::size_t at = 0; at < 16; ++at) {  // step at / 4 of the group, byte at % 4 of it
      const std::size_t position = 16 * group + at;
      for (std::size_t j = 0; j < kByteStreams; ++j) {
        if (group != 1 && j != (at + group) % kByteStreams) continue;
        ByteStreams streams(rng);
        if (position >= 4) {
          streams.plant(j, position, 0);
        } else {
          // The register that the first `position` bytes bring to zero.
          streams.registers[j] = static_cast<std::uint32_t>(
              word_at(streams.data[j], 0) & ((std::uint64_t{1} << (8 * position)) - 1));
        }
        streams.plant((j + 7) % kByteStreams, position + 5, 0);
        SCOPED_TRACE(::testing::Message() << "zero in stream " << j << " after byte " << position);
        ASSERT_EQ(streams.stop_step(kSteps), position / 4);
        for (const std::size_t steps :
             {position / 4 / 4 * 4, position / 4 + 1, kSteps - 1, kSteps}) {
          streams.check(kernel, steps);
        }
      }
    }
  }
}

// Long runs of random bytes, where registers below 2^24 come one stream step
// in 256, each looked at closer and let through (and the streams' offsets
// grow past what a few groups reach).
TEST_P(ByteStreamSteps, GoesOnOverLongRuns) {
  const Crc32ByteStreamSteps kernel = active_crc32_engine().byte_stream_steps;
  std::mt19937 rng(24);
  for (const std::size_t steps : {1001, 4096}) {
    ByteStreams streams(rng, steps);
    SCOPED_TRACE(::testing::Message() << steps << " steps");
    streams.check(kernel, steps);
  }
}

// Registers below 2^24 that are not zero within their step (their low
// bytes match the step's first bytes all but one bit): the kernel looks
// closer at them, and must go on.
TEST_P(ByteStreamSteps, GoesOnPastRegistersCloseToZero) {
  const Crc32ByteStreamSteps kernel = active_crc32_engine().byte_stream_steps;
  std::mt19937 rng(23);
  for (std::size_t step = 1; step < 8; ++step) {
    ByteStreams streams(rng);
    for (std::size_t j = 0; j < kByteStreams; ++j) {
      // Two, three or one of the step's bytes matched, the next one off by
      // its top bit (and that byte never 0x80, so it is not a zero byte).
      const std::size_t matched = 1 + (j + step) % 3;
      auto& data = streams.data[j];
      if (data[4 * step + matched - 1] == std::byte{0x80})
        data[4 * step + matched - 1] = std::byte{1};
      const std::uint32_t low = word_at(data, 4 * step) & ((std::uint32_t{1} << (8 * matched)) - 1);
      streams.plant(j, 4 * step, low ^ (std::uint32_t{0x80} << (8 * (matched - 1))));
    }
    SCOPED_TRACE(::testing::Message() << "close to zero at step " << step);
    ASSERT_EQ(streams.stop_step(kSteps), kSteps);
    streams.check(kernel, kSteps);
  }
}

// --- The registers at every chunk end, in order -----------------------------

// More chunks than one round of the side-by-side streams holds, and a count
// the streams do not divide, whose last chunks go one after another.
TEST_P(ChunkEndRegisters, InOrderOverRoundsAndLeftovers) {
  std::mt19937 rng(27);
  for (const std::size_t stride : {std::size_t{16}, std::size_t{256}, std::size_t{100}}) {
    const ShiftTable table = shift_table(reference_register_after_zeros(0x80000000u, stride));
    for (const std::size_t chunks : {std::size_t{3}, std::size_t{2 * 8 * 256 + 8 * 5 + 3}}) {
      const auto bytes = random_bytes(chunks * stride, rng);
      const std::uint32_t start = static_cast<std::uint32_t>(rng());
      std::vector<std::uint32_t> out(chunks);
      chunk_end_registers_in_order(start, bytes.data(), stride, chunks,
                                   reference_register_after_zeros(0x80000000u, stride), table,
                                   out.data());
      std::uint32_t reg = start;
      for (std::size_t k = 0; k < chunks; ++k) {
        reg = reference_register(std::span(bytes).subspan(k * stride, stride), reg);
        ASSERT_EQ(out[k], reg) << "stride " << stride << ", chunk " << k << " of " << chunks;
      }
    }
  }
}

// --- Crc32MaybeZeroBlocks ---------------------------------------------------

class MaybeZeroBlocks : public testing::EachEngine {};
INSTANTIATE_TEST_SUITE_P(Engines, MaybeZeroBlocks,
                         ::testing::ValuesIn(engines_with(&Crc32Engine::maybe_zero_blocks)),
                         testing::engine_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MaybeZeroBlocks);

// x^(-8m) mod P for m from 0 to kSumBlockBytes, reflected: x^(8n) for
// n = 2^32 - 1 - m, x's order being 2^32 - 1.
const std::array<std::uint32_t, kSumBlockBytes + 1>& back_over_bytes() {
  static const auto powers = [] {
    std::array<std::uint32_t, kSumBlockBytes + 1> p{};
    for (std::size_t m = 0; m <= kSumBlockBytes; ++m) {
      p[m] = reference_register_after_zeros(0x80000000u, 0xFFFFFFFFu - m);
    }
    return p;
  }();
  return powers;
}

// Blocks of random bytes with their start registers, and the contract's
// answer for them: the register walked one bit at a time, after each byte
// brought back over the bytes fed.
struct SumBlocks {
  std::vector<std::byte> bytes;
  std::vector<std::uint32_t> starts;

  SumBlocks(std::size_t groups, std::mt19937& rng)
      : bytes(random_bytes(groups * kSumBlocks * kSumBlockBytes, rng)),
        starts(groups * kSumBlocks) {
    for (auto& s : starts) s = static_cast<std::uint32_t>(rng());
  }

  std::span<const std::byte> block(std::size_t k) const {
    return std::span(bytes).subspan(k * kSumBlockBytes, kSumBlockBytes);
  }

  // The register after m bytes of block k, brought back over them.
  std::uint32_t brought_back(std::size_t k, std::size_t m) const {
    return reference_multiply(reference_register(block(k).first(m), starts[k]),
                              back_over_bytes()[m]);
  }

  // Makes the low 16 bits of block k's register, brought back from m, zero
  // (with `whole`, all 32: the register itself zero there).
  void plant(std::size_t k, std::size_t m, bool whole) {
    const std::uint32_t off = brought_back(k, m) & (whole ? ~0u : 0xFFFFu);
    starts[k] ^= off;
  }

  std::vector<std::uint32_t> expected() const {
    std::vector<std::uint32_t> out(starts.size() / kSumBlocks);
    for (std::size_t k = 0; k < starts.size(); ++k) {
      std::uint32_t reg = starts[k];
      for (std::size_t m = 1; m <= kSumBlockBytes; ++m) {
        reg = reference_register(block(k).subspan(m - 1, 1), reg);
        if ((reference_multiply(reg, back_over_bytes()[m]) & 0xFFFF) == 0) {
          out[k / kSumBlocks] |= std::uint32_t{1} << (k % kSumBlocks);
          break;
        }
      }
    }
    return out;
  }

  std::vector<std::uint32_t> run(Crc32MaybeZeroBlocks kernel) const {
    std::vector<std::uint16_t> low(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) low[k] = static_cast<std::uint16_t>(starts[k]);
    std::vector<std::uint32_t> out(starts.size() / kSumBlocks + 1, 0xA5A5A5A5u);
    kernel(low.data(), bytes.data(), out.size() - 1, out.data());
    EXPECT_EQ(out.back(), 0xA5A5A5A5u) << "written past its groups";
    out.pop_back();
    return out;
  }
};

// Blocks made to pass at one place each, every place on both sides of the
// kernel's 16-byte loads and at the block's two ends, some by a zero
// register and some by its low 16 bits alone; the other blocks pass or not
// by chance, as the reference says.
TEST_P(MaybeZeroBlocks, SetsExactlyTheBlocksWithLow16BitsZero) {
  const Crc32MaybeZeroBlocks kernel = active_crc32_engine().maybe_zero_blocks;
  std::mt19937 rng(25);
  const std::size_t places[] = {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 128, 254, 255, 256};
  for (const std::size_t groups : {1, 3}) {
    SumBlocks blocks(groups, rng);
    for (std::size_t i = 0; i < std::size(places); ++i) {
      const std::size_t k = (7 * i + groups) % blocks.starts.size();
      blocks.plant(k, places[i], i % 2 == 0);
    }
    const auto expected = blocks.expected();
    std::size_t set = 0;
    for (const std::uint32_t bits : expected) set += static_cast<std::size_t>(std::popcount(bits));
    ASSERT_GE(set, std::size(places));  // the planted ones, in blocks of their own
    EXPECT_EQ(blocks.run(kernel), expected) << groups << " groups";
  }
}

// A zero register over zero bytes stays zero: every block passes. Random
// blocks pass about one in 256: one planted in each group, the rest by chance.
TEST_P(MaybeZeroBlocks, PassesZeroRunsAndFewOthers) {
  const Crc32MaybeZeroBlocks kernel = active_crc32_engine().maybe_zero_blocks;
  std::mt19937 rng(26);
  SumBlocks zeros(2, rng);
  std::fill(zeros.bytes.begin(), zeros.bytes.end(), std::byte{0});
  std::fill(zeros.starts.begin(), zeros.starts.end(), 0u);
  EXPECT_EQ(zeros.run(kernel), std::vector<std::uint32_t>(2, 0xFFFFFFFFu));

  SumBlocks random(8, rng);
  for (std::size_t g = 0; g < 8; ++g)
    random.plant(g * kSumBlocks + (5 * g) % kSumBlocks, 100, true);
  const auto expected = random.expected();
  std::size_t set = 0;
  for (const std::uint32_t bits : expected) set += static_cast<std::size_t>(std::popcount(bits));
  EXPECT_LE(set, 8u + 8u);  // the planted eight and a few by chance
  EXPECT_EQ(random.run(kernel), expected);
}

}  // namespace
}  // namespace tailseek
