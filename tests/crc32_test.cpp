#include "crc32.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "crc32_engines.hpp"
#include "crc32_reference.hpp"

namespace tailseek {
namespace {

using testing::reference_crc32;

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
  return state.checksum();
}

// Runs each test once per engine this machine supports, then restores the
// default choice.
class EachEngine : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    if (!force_crc32_engine(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  void TearDown() override { force_crc32_engine(crc32_engines().front().name); }
};

std::vector<std::string_view> engine_names() {
  std::vector<std::string_view> names;
  for (const auto& engine : crc32_engines()) names.push_back(engine.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Engines, EachEngine, ::testing::ValuesIn(engine_names()),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(EachEngine, KnownValues) {
  EXPECT_EQ(checksum_of(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(checksum_of({}), 0u);
  EXPECT_EQ(checksum_of(as_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST_P(EachEngine, EverySplitPointGivesTheWholeChecksum) {
  const auto bytes = random_bytes(300, 1);
  const std::uint32_t whole = reference_crc32(bytes);
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    Crc32State state = Crc32State::fresh();
    state.feed(std::span(bytes).first(split));
    const Crc32State copy = state;  // reading mid-stream must not disturb the state
    EXPECT_EQ(copy.checksum(), reference_crc32(std::span(bytes).first(split)));
    Crc32State resumed = Crc32State::from_checksum(state.checksum());
    resumed.feed(std::span(bytes).subspan(split));
    state.feed(std::span(bytes).subspan(split));
    ASSERT_EQ(state.checksum(), whole) << "split " << split;
    ASSERT_EQ(state.count(), bytes.size());
    ASSERT_EQ(resumed.checksum(), whole) << "split " << split;
    ASSERT_EQ(resumed.count(), bytes.size() - split);
  }
}

TEST_P(EachEngine, RandomLengthsAndOffsetsMatchTheReference) {
  const auto bytes = random_bytes(1 << 16, 2);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 500; ++trial) {
    const std::size_t offset = rng() % 256;
    const std::size_t length = rng() % (bytes.size() - offset);
    const auto piece = std::span(bytes).subspan(offset, length);
    const std::uint32_t start = rng();
    Crc32State state = Crc32State::from_checksum(start);
    state.feed(piece);
    ASSERT_EQ(state.checksum(), reference_crc32(piece, start))
        << "offset " << offset << " length " << length;
  }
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
    EXPECT_EQ(first.checksum(), reference_crc32(bytes)) << "split " << split;
  }
}

TEST(Crc32Combine, WithNothingChangesNothing) {
  Crc32State state = Crc32State::from_checksum(0x12345678);
  state.combine(Crc32State::fresh());
  state.combine(Crc32State::from_checksum(0xDEADBEEF));  // count 0: no bytes to add
  EXPECT_EQ(state.checksum(), 0x12345678u);
  EXPECT_EQ(state.count(), 0u);
}

// `crc` moved past n zero bytes: crc * x^(8n) mod P, computed here in the
// plain (unreflected) bit order by square-and-multiply, independently of the
// library's tables and of its reflected arithmetic.
std::uint32_t reflect(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}
std::uint32_t plain_multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  std::uint64_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if ((b >> i) & 1u) product ^= std::uint64_t{a} << i;
  }
  for (int bit = 62; bit >= 32; --bit) {
    if ((product >> bit) & 1u) product ^= std::uint64_t{0x104C11DB7} << (bit - 32);
  }
  return static_cast<std::uint32_t>(product);
}
std::uint32_t reference_shift(std::uint32_t crc, std::uint64_t n) {
  std::uint32_t power = 1, base = 1u << 8;  // x^0 and x^8
  for (; n != 0; n >>= 1) {
    if (n & 1) power = plain_multiply_mod_p(power, base);
    base = plain_multiply_mod_p(base, base);
  }
  return reflect(plain_multiply_mod_p(reflect(crc), power));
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
    EXPECT_EQ(Crc32Shift::over_bytes(n).apply(head), reference_shift(head, n)) << n;

    const Crc32State tail = state_covering(n);
    ASSERT_EQ(tail.count(), n);
    Crc32State joined = Crc32State::from_checksum(head);
    joined.combine(tail);
    EXPECT_EQ(joined.checksum(), reference_shift(head, n) ^ tail.checksum()) << n;
    EXPECT_EQ(joined.count(), n);
  }
}

TEST(Crc32Shift, ComposesByAddingByteCounts) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 100; ++trial) {
    const std::uint64_t a = rng() >> 1, b = rng() >> 1;
    const auto crc = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(Crc32Shift::over_bytes(a).then(Crc32Shift::over_bytes(b)).apply(crc),
              Crc32Shift::over_bytes(a + b).apply(crc));
  }
}

}  // namespace
}  // namespace tailseek
