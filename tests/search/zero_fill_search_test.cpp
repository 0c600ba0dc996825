#include "zero_fill_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "crc32_reference.hpp"
#include "each_engine.hpp"
#include "fake_platform.hpp"
#include "zero_fill_oracle.hpp"

namespace tailseek {
namespace {

using testing::expected_lines;
using testing::FakePlatform;
using testing::literally_zeroed_crc;
using testing::reference_crc32;

// The search fed the file in pieces of `piece` bytes (a read buffer of that
// size), then its matches printed.
std::string search_lines(const std::vector<std::byte>& input, std::uint64_t chunk_size,
                         std::uint32_t target, std::size_t piece = 1 << 20) {
  FakePlatform platform;
  ZeroFillSearch search(platform, input.size(), chunk_size, Crc32(target));
  for (std::size_t done = 0; done < input.size(); done += piece) {
    search.feed(std::span(input).subspan(done, std::min(piece, input.size() - done)));
  }
  std::string lines;
  search.matches().for_each_descending([&](std::uint64_t boundary) {
    const std::uint64_t x = boundary * chunk_size;
    char line[40];
    std::snprintf(line, sizeof line, "zeroed from %" PRIx64 "\n", x);
    lines += line;
  });
  EXPECT_EQ(platform.error, "");
  return lines;
}

std::vector<std::byte> random_file(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes) b = static_cast<std::byte>(rng() | 1);  // no accidental zeros
  return bytes;
}

// Random bytes in which every 256-byte block passes the short strides'
// blocks' sums in the search for `target` (its first two bytes the low 16
// bits of the scan's register at its start), the register zero, a match, at
// each of `matches` (the four bytes before it the register there).
std::vector<std::byte> every_block_passing(std::size_t n, std::uint32_t target,
                                           std::initializer_list<std::size_t> matches) {
  auto bytes = random_file(n, 6);
  std::uint32_t reg = zero_fill_start_register(n, Crc32(target)).bits();
  for (std::size_t p = 0; p < n; ++p) {
    if (p % 256 == 0) {
      for (std::size_t i = 0; i < 2 && p + i < n; ++i) {
        bytes[p + i] = static_cast<std::byte>(reg >> (8 * i));
      }
    }
    if (std::find(matches.begin(), matches.end(), p + 4) != matches.end()) {
      for (std::size_t i = 0; i < 4; ++i) bytes[p + i] = static_cast<std::byte>(reg >> (8 * i));
    }
    reg = testing::kOracleTable.step(reg, bytes[p]);
  }
  return bytes;
}

struct SearchCase {
  const char* name;
  std::vector<std::byte> input;
  std::uint64_t chunk_size;
  std::uint32_t target;
  std::string expected;  // checked against brute force too, as a guard on the case itself
};

TEST(ZeroFillSearch, AgreesWithBruteForce) {
  const auto file = random_file(1000, 1);
  auto zero_tailed = random_file(300, 2);  // last 100 bytes already zero
  std::fill(zero_tailed.begin() + 200, zero_tailed.end(), std::byte{0});
  const auto& garbage_tail = file;  // 1000 = 3 * 300 + 100 trailing bytes

  const SearchCase cases[] = {
      {"match in the middle", file, 100, literally_zeroed_crc(file, 500), "zeroed from 1f4\n"},
      {"unchanged file, X = in_len", file, 100, reference_crc32(file), "zeroed from 3e8\n"},
      {"chunk size 1", file, 1, literally_zeroed_crc(file, 777), "zeroed from 309\n"},
      {"chunk size 3", file, 3, literally_zeroed_crc(file, 999), "zeroed from 3e7\n"},
      {"tail already zero: many X, largest first", zero_tailed, 50,
       literally_zeroed_crc(zero_tailed, 200), "zeroed from 12c\nzeroed from fa\nzeroed from c8\n"},
      {"bytes after the last whole chunk ignored", garbage_tail, 300,
       literally_zeroed_crc(garbage_tail, 900), "zeroed from 384\n"},
      {"file shorter than the chunk", file, 1001, literally_zeroed_crc(file, 0), ""},
      {"empty file", {}, 16, 0, ""},
      {"no match", file, 10, 0x12345678, ""},
      {"X = 0 is never a candidate", file, 100, literally_zeroed_crc(file, 0), ""},
      {"the largest chunk size", file, (std::uint64_t{1} << 63) - 1, literally_zeroed_crc(file, 0),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(expected_lines(c.input, c.chunk_size, c.target), c.expected);
    EXPECT_EQ(search_lines(c.input, c.chunk_size, c.target), c.expected);
    EXPECT_EQ(search_lines(c.input, c.chunk_size, c.target, 7), c.expected) << "7-byte reads";
  }
}

// Chunk sizes on both sides of the short-chunk limit and past the size of
// a read, files long enough for the side-by-side streams, zero runs making
// long runs of matches, and reads that end anywhere; with every engine this
// machine supports.
TEST(ZeroFillSearch, EveryWayAgreesWithBruteForce) {
  const auto file = random_file(5000, 4);
  auto zero_tailed = random_file(5000, 5);
  std::fill(zero_tailed.begin() + 3000, zero_tailed.end(), std::byte{0});
  // Two rounds of the sums' 256 KiB, three groups of 8 KiB and a tail;
  // matches in the first block, the last of the first two groups (which the
  // sums walk before turning away), at the first round's end and the file's.
  constexpr std::size_t kPassing = (std::size_t{2} << 18) + std::size_t{3} * 8192 + 77;
  const auto passing = every_block_passing(
      kPassing, 0x5A5A0FF1,
      {256, std::size_t{64} * 256 - 10, std::size_t{1} << 18, kPassing - 77, kPassing});

  struct Case {
    const char* name;
    const std::vector<std::byte>& input;
    std::uint64_t chunk_size;
    std::uint32_t target;
  };
  const Case cases[] = {
      {"chunk size 1", file, 1, literally_zeroed_crc(file, 1234)},
      {"chunk size 1, every X from the zero run matches", zero_tailed, 1,
       reference_crc32(zero_tailed)},
      {"chunk size 2, matches in a run", zero_tailed, 2, reference_crc32(zero_tailed)},
      {"chunk size 7", file, 7, literally_zeroed_crc(file, std::size_t{7} * 300)},
      {"chunk size 63", file, 63, literally_zeroed_crc(file, std::size_t{63} * 40)},
      {"chunk size 64", file, 64, literally_zeroed_crc(file, std::size_t{64} * 40)},
      {"chunk size 65, run of matches", zero_tailed, 65, reference_crc32(zero_tailed)},
      {"chunk larger than a read", file, 1500, literally_zeroed_crc(file, 3000)},
      {"chunk size 1, every block passing the blocks' sums", passing, 1, 0x5A5A0FF1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = expected_lines(c.input, c.chunk_size, c.target);
    ASSERT_NE(expected, "");  // every case here has at least one match
    const testing::ActiveEngineGuard guard;
    for (const auto& engine : crc32_engines()) {
      if (!force_crc32_engine(engine.name)) continue;  // not on this machine
      SCOPED_TRACE(engine.name);
      for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{13}}) {
        EXPECT_EQ(search_lines(c.input, c.chunk_size, c.target, piece), expected) << piece;
      }
    }
  }
}

// The oracle itself: its CRC of every zeroed copy against zeroing each copy
// and checksumming it one bit at a time.
TEST(ZeroFillOracle, AgreesWithZeroingLiterally) {
  std::mt19937 rng(15);
  for (int trial = 0; trial < 20; ++trial) {
    auto file = random_file(rng() % 300, rng());
    if (trial % 2 == 0 && !file.empty()) file[rng() % file.size()] = std::byte{0};
    const auto crcs = testing::zero_filled_crcs(file);
    for (std::size_t x = 0; x <= file.size(); ++x) {
      ASSERT_EQ(crcs[x], testing::literally_zeroed_crc(file, x))
          << file.size() << " bytes, X " << x;
    }
  }
}

TEST(ZeroFillSearch, RandomFilesAgreeWithBruteForce) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    auto file = random_file(rng() % 600, rng());
    if (trial % 3 == 0 && !file.empty()) {  // a zero tail of random length
      std::fill(file.begin() + static_cast<std::ptrdiff_t>(rng() % file.size()), file.end(),
                std::byte{0});
    }
    const std::uint64_t chunk_size = 1 + rng() % 100;
    const std::size_t n_chunks = file.size() / chunk_size;
    // Mostly a target that hits some boundary; sometimes one that likely hits none.
    const std::uint32_t target =
        n_chunks > 0 && trial % 4 != 0
            ? literally_zeroed_crc(file, (1 + rng() % n_chunks) * chunk_size)
            : rng();
    SCOPED_TRACE(::testing::Message() << "size " << file.size() << " chunk " << chunk_size);
    const std::string expected = expected_lines(file, chunk_size, target);
    ASSERT_EQ(search_lines(file, chunk_size, target), expected);
    ASSERT_EQ(search_lines(file, chunk_size, target, 1 + rng() % 50), expected);
  }
}

}  // namespace
}  // namespace tailseek
