#include "crc32.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "crc32_engines.hpp"
#include "crc32_reference.hpp"
#include "crc32_zero_scan.hpp"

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

// Every length a folding engine treats differently (short tails, single
// blocks, one and several passes of its accumulators, the fold-down and the
// leftovers), at every alignment of a cache line.
TEST_P(EachEngine, EveryLengthUpTo1100AtEveryAlignment) {
  const auto bytes = random_bytes(1100 + 64, 8);
  const Crc32Update update = active_crc32_engine().update;
  for (std::size_t alignment = 0; alignment < 64; ++alignment) {
    // The reference for every prefix of the piece, in one pass.
    std::vector<std::uint32_t> expected(1101);
    std::uint32_t reg = ~0u;
    expected[0] = 0;
    for (std::size_t n = 1; n <= 1100; ++n) {
      reg ^= static_cast<std::uint32_t>(bytes[alignment + n - 1]);
      for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
      expected[n] = ~reg;
    }
    for (std::size_t n = 0; n <= 1100; ++n) {
      ASSERT_EQ(update(0, bytes.data() + alignment, n), expected[n])
          << "length " << n << " alignment " << alignment;
    }
  }
}

TEST_P(EachEngine, LargeBuffersMatchTheReference) {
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

// Products mod P computed here in the plain (unreflected) bit order,
// independently of the library's tables and of its reflected arithmetic.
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

TEST_P(EachEngine, MultiplicationMatchesThePlainOne) {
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

// --- Where the register becomes zero ------------------------------------------

// The raw register one bit at a time, and the boundaries (positive multiples
// of `stride`) at which it is zero: the scan's brute-force reference.
std::vector<std::uint64_t> zero_boundaries(std::span<const std::byte> bytes, std::uint32_t reg,
                                           std::uint64_t stride) {
  std::vector<std::uint64_t> found;
  for (std::size_t p = 0; p < bytes.size(); ++p) {
    reg ^= static_cast<std::uint32_t>(bytes[p]);
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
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
    reg ^= static_cast<std::uint32_t>(bytes[p++]);
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return bytes;
}

// Every stride on both sides of the short-stride limit, fed in pieces of
// every kind of size (single bytes, pieces ending mid-group, pieces long
// enough for the side-by-side streams), against the bit-at-a-time walk.
TEST_P(EachEngine, ZeroScanFindsEveryZeroRegisterAtABoundary) {
  std::mt19937 rng(13);
  for (const std::uint64_t stride : {1, 2, 3, 4, 5, 7, 8, 13, 63, 64, 65, 100, 255, 1000, 4096}) {
    for (int trial = 0; trial < 6; ++trial) {
      const std::uint32_t start = trial == 0 ? 0 : rng();
      const auto bytes = bytes_with_zero_registers(rng() % 40000, start, rng);
      const auto expected = zero_boundaries(bytes, start, stride);
      Crc32ZeroScan scan(start, stride);
      CollectingSink sink;
      for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(
            bytes.size() - done, trial % 3 == 0 ? 1 + rng() % 9 : 1 + rng() % 20000);
        scan.feed(std::span(bytes).subspan(done, piece), sink);
        done += piece;
      }
      SCOPED_TRACE(::testing::Message() << "stride " << stride << " bytes " << bytes.size());
      ASSERT_EQ(sink.numbers, expected);
      EXPECT_EQ(scan.position(), bytes.size());
      std::uint32_t reg = start;  // the register at the end, by the reference
      reg = ~reference_crc32(bytes, ~reg);
      EXPECT_EQ(scan.raw_register(), reg);
    }
  }
}

// A long run of zero bytes after a zero register: every boundary in it
// matches, reported as one run however long.
TEST_P(EachEngine, ZeroScanReportsAZeroRunAsOneRun) {
  for (const std::uint64_t stride : {1, 3, 64, 100}) {
    std::vector<std::byte> bytes(300000);
    Crc32ZeroScan scan(0, stride);
    struct CountingSink : BoundaryRunSink {
      void add(BoundaryRun run) override { runs.push_back(run); }
      std::vector<BoundaryRun> runs;
    } sink;
    scan.feed(bytes, sink);
    ASSERT_FALSE(sink.runs.empty()) << stride;
    EXPECT_LE(sink.runs.size(), 20u) << stride;  // a few per stream, not one per boundary
    EXPECT_EQ(sink.runs.front().first, 1u);
    EXPECT_EQ(sink.runs.back().last, bytes.size() / stride);
    for (std::size_t i = 1; i < sink.runs.size(); ++i) {
      EXPECT_LE(sink.runs[i].first, sink.runs[i - 1].last + 1) << "a gap in the zero run";
    }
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

// `crc` moved past n zero bytes: crc * x^(8n) mod P, by square-and-multiply.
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

// Shifting back undoes shifting forward, for counts past the order of x
// (2^32 - 1) too, and shifting back over the order itself changes nothing.
TEST(Crc32Shift, BackOverBytesUndoesOverBytes) {
  std::mt19937_64 rng(8);
  std::vector<std::uint64_t> lengths{0, 1, 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, ~std::uint64_t{0}};
  for (int trial = 0; trial < 50; ++trial) lengths.push_back(rng() >> (rng() % 64));
  for (const std::uint64_t n : lengths) {
    const auto crc = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(Crc32Shift::back_over_bytes(n).apply(reference_shift(crc, n)), crc) << n;
    EXPECT_EQ(Crc32Shift::over_bytes(n).apply(Crc32Shift::back_over_bytes(n).apply(crc)), crc) << n;
  }
  EXPECT_EQ(Crc32Shift::back_over_bytes(0xFFFFFFFF).apply(0x12345678), 0x12345678u);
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
