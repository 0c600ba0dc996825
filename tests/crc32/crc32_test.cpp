#include "tailseek/crc32.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <random>
#include <string_view>
#include <vector>

#include "crc32_reference.hpp"
#include "each_engine.hpp"
#include "engines.hpp"

namespace tailseek {
namespace {

using testing::plain_multiply_mod_p;
using testing::reference_crc32;
using testing::reference_register_after_zeros;
using testing::reflect;

std::vector<std::byte> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes) b = static_cast<std::byte>(rng());
  return bytes;
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::uint32_t checksum_of(std::span<const std::byte> bytes) {
  Crc32State state = Crc32State::fresh();
  state.feed(bytes);
  return static_cast<std::uint32_t>(state.checksum());
}

std::uint32_t bits(Crc32 crc) { return static_cast<std::uint32_t>(crc); }

class Crc32OnEachEngine : public testing::EachEngine {};
INSTANTIATE_TEST_SUITE_P(Engines, Crc32OnEachEngine, ::testing::ValuesIn(testing::engine_names()),
                         testing::engine_test_name);

TEST_P(Crc32OnEachEngine, KnownValues) {
  EXPECT_EQ(checksum_of(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(checksum_of({}), 0u);
  EXPECT_EQ(checksum_of(as_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST_P(Crc32OnEachEngine, EverySplitPointGivesTheWholeChecksum) {
  const auto bytes = random_bytes(300, 1);
  const std::uint32_t whole = reference_crc32(bytes);
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    Crc32State state = Crc32State::fresh();
    state.feed(std::span(bytes).first(split));
    const Crc32State copy = state;  // reading mid-stream must not disturb the state
    EXPECT_EQ(bits(copy.checksum()), reference_crc32(std::span(bytes).first(split)));
    Crc32State resumed = Crc32State::from_checksum(state.checksum());
    resumed.feed(std::span(bytes).subspan(split));
    state.feed(std::span(bytes).subspan(split));
    ASSERT_EQ(bits(state.checksum()), whole) << "split " << split;
    ASSERT_EQ(state.count(), bytes.size());
    ASSERT_EQ(bits(resumed.checksum()), whole) << "split " << split;
    ASSERT_EQ(resumed.count(), bytes.size() - split);
  }
}

TEST_P(Crc32OnEachEngine, RandomLengthsAndOffsetsMatchTheReference) {
  const auto bytes = random_bytes(1 << 16, 2);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 500; ++trial) {
    const std::size_t offset = rng() % 256;
    const std::size_t length = rng() % (bytes.size() - offset);
    const auto piece = std::span(bytes).subspan(offset, length);
    const std::uint32_t start = rng();
    Crc32State state = Crc32State::from_checksum(Crc32(start));
    state.feed(piece);
    ASSERT_EQ(bits(state.checksum()), reference_crc32(piece, start))
        << "offset " << offset << " length " << length;
  }
}

constexpr std::align_val_t kCacheLine{64};
struct AlignedDelete {
  void operator()(std::byte* block) const { operator delete[](block, kCacheLine); }
};

// Every length a folding engine treats differently (short tails, single
// blocks, one and several passes of its accumulators, the fold-down and the
// leftovers), at every alignment of a cache line. Each piece ends where its
// own allocation ends, so the sanitizers catch any read past it.
TEST_P(Crc32OnEachEngine, EveryLengthUpTo1100AtEveryAlignment) {
  const auto bytes = random_bytes(1100, 8);
  // The reference for every prefix, in one pass.
  std::vector<std::uint32_t> expected(bytes.size() + 1);
  for (std::size_t n = 1; n <= bytes.size(); ++n) {
    expected[n] = reference_crc32(std::span(bytes).subspan(n - 1, 1), expected[n - 1]);
  }
  const Crc32Update update = active_crc32_engine().update;
  for (std::size_t alignment = 0; alignment < 64; ++alignment) {
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      // 64-byte aligned, exactly alignment + n bytes long.
      const std::unique_ptr<std::byte[], AlignedDelete> block(new (kCacheLine)
                                                                  std::byte[alignment + n]);
      std::byte* piece = block.get() + alignment;
      std::copy_n(bytes.begin(), n, piece);
      ASSERT_EQ(update(0, piece, n), expected[n]) << "length " << n << " alignment " << alignment;
    }
  }
}

TEST_P(Crc32OnEachEngine, LargeBuffersMatchTheReference) {
  const auto bytes = random_bytes((1 << 20) + 4096 + 64, 9);
  for (const std::size_t n :
       {std::size_t{1} << 20, (std::size_t{1} << 20) + 4095, std::size_t{300000}}) {
    for (const std::size_t offset : {0, 1, 17}) {
      const auto piece = std::span(bytes).subspan(offset, n);
      const std::uint32_t start = 0x9E3779B9;
      EXPECT_EQ(active_crc32_engine().update(start, piece.data(), piece.size()),
                reference_crc32(piece, start))
          << "length " << n << " offset " << offset;
    }
  }
}

// Products mod P against the plain bit order's.
TEST_P(Crc32OnEachEngine, MultiplicationMatchesThePlainOne) {
  std::mt19937 rng(10);
  std::vector<std::uint32_t> a(1000), b(1000);
  for (std::size_t k = 0; k < a.size(); ++k) {
    a[k] = rng();
    b[k] = k < 8 ? (0x80000000u >> k) : rng();  // the first few: x^k
  }
  a[0] = 0;
  const Crc32Engine& engine = active_crc32_engine();
  for (std::size_t k = 0; k < a.size(); ++k) {
    // In the plain bit order, independently of the library's arithmetic.
    const std::uint32_t expected = reflect(plain_multiply_mod_p(reflect(a[k]), reflect(b[k])));
    ASSERT_EQ(engine.multiply(a[k], b[k]), expected) << k;
  }
}

TEST(Crc32Engines, TheChosenEngineIsTheFastestSupported) {
  for (const auto& engine : crc32_engines()) {
    if (engine.is_supported()) {
      EXPECT_EQ(active_crc32_engine().name, engine.name);
      break;
    }
  }
  EXPECT_TRUE(crc32_engines().back().is_supported());  // the portable fallback
  EXPECT_FALSE(force_crc32_engine("no such engine"));
}

TEST(Crc32Combine, MatchesFeedingRealZeros) {
  const auto head = random_bytes(100, 4);
  const std::vector<std::byte> zeros(2000);
  for (std::size_t n = 0; n <= zeros.size(); n += (n < 70 ? 1 : 97)) {
    Crc32State fed = Crc32State::fresh();
    fed.feed(head);
    Crc32State joined = fed;
    fed.feed(std::span(zeros).first(n));

    Crc32State tail = Crc32State::fresh();
    tail.feed(std::span(zeros).first(n));
    joined.combine(tail);
    ASSERT_EQ(joined.checksum(), fed.checksum()) << n << " zeros";
    ASSERT_EQ(joined.count(), fed.count());
  }
}

TEST(Crc32Combine, MatchesFeedingRealBytes) {
  const auto bytes = random_bytes(777, 5);
  for (std::size_t split : {0, 1, 3, 64, 400, 776, 777}) {
    Crc32State first = Crc32State::fresh();
    first.feed(std::span(bytes).first(split));
    Crc32State second = Crc32State::fresh();
    second.feed(std::span(bytes).subspan(split));
    first.combine(second);
    EXPECT_EQ(bits(first.checksum()), reference_crc32(bytes)) << "split " << split;
  }
}

TEST(Crc32Combine, WithNothingChangesNothing) {
  Crc32State state = Crc32State::from_checksum(Crc32(0x12345678));
  state.combine(Crc32State::fresh());
  state.combine(Crc32State::from_checksum(Crc32(0xDEADBEEF)));  // count 0: no bytes to add
  EXPECT_EQ(state.checksum(), Crc32(0x12345678));
  EXPECT_EQ(state.count(), 0u);
}

// A checksum combined as a register: moved past n zero bytes.
std::uint32_t reference_shift(std::uint32_t crc, std::uint64_t n) {
  return reference_register_after_zeros(crc, n);
}

std::uint32_t shifted(Crc32Shift shift, std::uint32_t reg) {
  return shift.apply(Crc32Register(reg)).bits();
}

// A state standing for `n` bytes, however large n is, built by combining one
// fed byte with itself: no byte beyond the first is fed.
Crc32State state_covering(std::uint64_t n) {
  Crc32State power = Crc32State::fresh();
  power.feed(std::vector<std::byte>{std::byte{0x5A}});
  Crc32State result = Crc32State::fresh();
  for (; n != 0; n >>= 1) {
    if (n & 1) result.combine(power);
    power.combine(power);
  }
  return result;
}

TEST(Crc32Combine, LengthsSettingEveryBitOfA64BitCount) {
  std::mt19937_64 rng(6);
  std::vector<std::uint64_t> lengths{~std::uint64_t{0}};
  for (int bit = 0; bit < 64; ++bit) {
    lengths.push_back(std::uint64_t{1} << bit);
    lengths.push_back((std::uint64_t{1} << bit) | (bit == 0 ? 0 : rng() >> (64 - bit)));
  }
  for (const std::uint64_t n : lengths) {
    const auto head = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(shifted(Crc32Shift::over_bytes(n), head), reference_shift(head, n)) << n;

    const Crc32State tail = state_covering(n);
    ASSERT_EQ(tail.count(), n);
    Crc32State joined = Crc32State::from_checksum(Crc32(head));
    joined.combine(tail);
    EXPECT_EQ(bits(joined.checksum()), reference_shift(head, n) ^ bits(tail.checksum())) << n;
    EXPECT_EQ(joined.count(), n);
  }
}

// Shifting back undoes shifting forward, for counts past the order of x
// (2^32 - 1) too, and shifting back over the order itself changes nothing.
TEST(Crc32Shift, BackOverBytesUndoesOverBytes) {
  std::mt19937_64 rng(8);
  std::vector<std::uint64_t> lengths{0, 1, 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, ~std::uint64_t{0}};
  for (int trial = 0; trial < 50; ++trial) lengths.push_back(rng() >> (rng() % 64));
  for (const std::uint64_t n : lengths) {
    const auto crc = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(shifted(Crc32Shift::back_over_bytes(n), reference_shift(crc, n)), crc) << n;
    EXPECT_EQ(shifted(Crc32Shift::over_bytes(n), shifted(Crc32Shift::back_over_bytes(n), crc)), crc)
        << n;
  }
  EXPECT_EQ(shifted(Crc32Shift::back_over_bytes(0xFFFFFFFF), 0x12345678), 0x12345678u);
}

TEST(Crc32Shift, ComposesByAddingByteCounts) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 100; ++trial) {
    const std::uint64_t a = rng() >> 1, b = rng() >> 1;
    const auto crc = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(shifted(Crc32Shift::over_bytes(a).then(Crc32Shift::over_bytes(b)), crc),
              shifted(Crc32Shift::over_bytes(a + b), crc));
  }
}

}  // namespace
}  // namespace tailseek
