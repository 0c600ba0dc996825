/*
 * Checks the zero-fill search against a brute-force answer that shares only the fake platform-free
 * CRC reference with it. Each test builds a file, a chunk size and a target checksum, usually by
 * zeroing the file from a chosen offset and taking its CRC-32. The search then runs on a
 * FakePlatform, and its captured output must equal the brute-force text exactly, so order, hex
 * format and newlines count too. One test uses hand-worked cases, the other pseudo-random ones.
 */
#include "zero_fill_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crc32_reference.hpp"
#include "fake_platform.hpp"

namespace tailseek {
namespace {

using testing::FakePlatform;
using testing::reference_crc32;

// The lines the search must print, found the slow way: zero the file from
// every candidate offset and checksum it whole.
std::string brute_force_lines(const std::vector<std::byte>& input, std::uint64_t chunk_size,
                              std::uint32_t target) {
  std::string lines;
  // Rounding down skips a partial last chunk: 1000 bytes in chunks of 300 give 900, 600, 300. The
  // step to 0 ends the loop, since `chunk_size` must be at least 1; a file shorter than one chunk
  // starts at 0 and tries nothing.
  for (std::uint64_t x = input.size() / chunk_size * chunk_size; x >= chunk_size; x -= chunk_size) {
    std::vector<std::byte> candidate = input;
    std::fill(candidate.begin() + static_cast<std::ptrdiff_t>(x), candidate.end(), std::byte{0});
    if (reference_crc32(candidate) == target) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(x));
      lines += "zeroed from " + std::string(hex) + "\n";
    }
  }
  return lines;
}

std::string search_lines(const std::vector<std::byte>& input, std::uint64_t chunk_size,
                         std::uint32_t target) {
  FakePlatform platform;
  const std::vector<std::byte> zeros(chunk_size);
  search_zero_fill(platform, {.input = input,
                              .chunk_size = chunk_size,
                              .n_chunks = input.size() / chunk_size,
                              .target_checksum = target,
                              .zeros = zeros});
  EXPECT_EQ(platform.error, "");
  return platform.output;
}

std::vector<std::byte> random_file(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::byte> bytes(n);
  // Setting the low bit keeps every byte nonzero, so zeroing from two different offsets never
  // yields the same copy.
  for (auto& b : bytes) b = static_cast<std::byte>(rng() | 1);  // no accidental zeros
  return bytes;
}

// Takes the file by value, so the zeroing leaves the caller's bytes intact; `x` equal to the
// length changes nothing.
std::uint32_t crc_zeroed_from(std::vector<std::byte> input, std::size_t x) {
  std::fill(input.begin() + static_cast<std::ptrdiff_t>(x), input.end(), std::byte{0});
  return reference_crc32(input);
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

  // Expected offsets are in hex: 500 is 1f4. In the empty-file case the target 0 is the CRC-32 of
  // no bytes, yet nothing is printed because X = 0 is excluded.
  const SearchCase cases[] = {
      {"match in the middle", file, 100, crc_zeroed_from(file, 500), "zeroed from 1f4\n"},
      {"unchanged file, X = in_len", file, 100, reference_crc32(file), "zeroed from 3e8\n"},
      {"chunk size 1", file, 1, crc_zeroed_from(file, 777), "zeroed from 309\n"},
      {"chunk size 3", file, 3, crc_zeroed_from(file, 999), "zeroed from 3e7\n"},
      {"tail already zero: many X, largest first", zero_tailed, 50,
       crc_zeroed_from(zero_tailed, 200), "zeroed from 12c\nzeroed from fa\nzeroed from c8\n"},
      {"bytes after the last whole chunk ignored", garbage_tail, 300,
       crc_zeroed_from(garbage_tail, 900), "zeroed from 384\n"},
      {"file shorter than the chunk", file, 1001, crc_zeroed_from(file, 0), ""},
      {"empty file", {}, 16, 0, ""},
      {"no match", file, 10, 0x12345678, ""},
      {"X = 0 is never a candidate", file, 100, crc_zeroed_from(file, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A wrong expectation stops the test here, before the search is judged by it.
    ASSERT_EQ(brute_force_lines(c.input, c.chunk_size, c.target), c.expected);
    EXPECT_EQ(search_lines(c.input, c.chunk_size, c.target), c.expected);
  }
}

TEST(ZeroFillSearch, RandomFilesAgreeWithBruteForce) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    const auto file = random_file(rng() % 200, rng());
    const std::uint64_t chunk_size = 1 + rng() % 40;
    const std::size_t n_chunks = file.size() / chunk_size;
    // Mostly a target that hits some boundary; sometimes one that likely hits none.
    const std::uint32_t target = n_chunks > 0 && trial % 4 != 0
                                     ? crc_zeroed_from(file, (1 + rng() % n_chunks) * chunk_size)
                                     : rng();
    SCOPED_TRACE(::testing::Message() << "size " << file.size() << " chunk " << chunk_size);
    ASSERT_EQ(search_lines(file, chunk_size, target), brute_force_lines(file, chunk_size, target));
  }
}

}  // namespace
}  // namespace tailseek
