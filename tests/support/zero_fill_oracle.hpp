// The search the slow way, as the one oracle the search's tests and fuzz
// targets are held to. It knows nothing of the search's algebra (no start
// register, no shifting backwards): the CRC-32 of the copy zeroed from
// every X comes from linearity alone, in time linear in the file, and is
// itself checked against zeroing each copy and checksumming it one bit at a
// time (literally_zeroed_crc).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "crc32_reference.hpp"

// The fuzz targets build the oracle without coverage feedback, so the
// fuzzer steers by the code under test alone, and without UBSan, which made
// it slower than the search by an order of magnitude.
#if defined(__clang__)
#define TAILSEEK_ORACLE __attribute__((no_sanitize("coverage", "undefined")))
#else
#define TAILSEEK_ORACLE
#endif

namespace tailseek::testing {

// The table-driven step of the raw register, the table built here from the
// polynomial.
struct OracleTable {
  std::uint32_t entries[256] = {};  // a plain array: see TAILSEEK_ORACLE
  OracleTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t reg = i;
      for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
      entries[i] = reg;
    }
  }
  std::uint32_t step(std::uint32_t reg, std::byte b) const {
    return (reg >> 8) ^ entries[(reg ^ static_cast<std::uint32_t>(b)) & 0xFF];
  }
};
inline const OracleTable kOracleTable;

// The CRC-32 of the file zeroed from X, for every X from 0 to its length.
// The register after the last byte is linear in the bytes: the register of
// as many zero bytes from the preset, xor one term per byte, that byte's
// effect on an empty register carried over the bytes after it as zeros.
// Zeroing from X drops the terms of the bytes from X on. Each byte's term
// is a sum over its set bits, whose terms are carried back one position at
// a time by a zero-byte step.
TAILSEEK_ORACLE inline std::vector<std::uint32_t> zero_filled_crcs(
    std::span<const std::byte> file) {
  const std::size_t length = file.size();
  std::vector<std::uint32_t> crcs(length + 1);
  const std::byte* bytes = file.data();
  std::uint32_t* out = crcs.data();
  std::uint32_t bit_terms[8];
  for (int bit = 0; bit < 8; ++bit) bit_terms[bit] = kOracleTable.entries[1u << bit];
  for (std::size_t i = length; i-- > 0;) {
    std::uint32_t term = 0;
    const auto byte = static_cast<std::uint32_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      term ^= bit_terms[bit] & (0u - ((byte >> bit) & 1));
      bit_terms[bit] = kOracleTable.step(bit_terms[bit], std::byte{0});
    }
    out[i] = term;
  }
  std::uint32_t reg = ~std::uint32_t{0};
  for (std::size_t i = 0; i < length; ++i) reg = kOracleTable.step(reg, std::byte{0});
  for (std::size_t x = 0; x <= length; ++x) {
    const std::uint32_t term = x < length ? out[x] : 0;
    out[x] = ~reg;
    reg ^= term;
  }
  return crcs;
}

// The CRC-32 of the copy zeroed from `x`, literally: zero it, checksum it
// one bit at a time.
TAILSEEK_ORACLE inline std::uint32_t literally_zeroed_crc(std::span<const std::byte> file,
                                                          std::uint64_t x) {
  std::vector<std::byte> copy(file.begin(), file.end());
  for (std::size_t i = static_cast<std::size_t>(x); i < copy.size(); ++i) copy[i] = std::byte{0};
  return reference_crc32(copy);
}

// The boundaries X (multiples of chunk_size, from chunk_size to the file's
// length) whose zeroed copy has the CRC-32 `target`, largest first.
TAILSEEK_ORACLE inline std::vector<std::uint64_t> matching_boundaries(
    std::span<const std::byte> file, std::uint64_t chunk_size, std::uint32_t target) {
  const std::vector<std::uint32_t> crcs = zero_filled_crcs(file);
  std::vector<std::uint64_t> found;
  for (std::uint64_t x = file.size() / chunk_size * chunk_size; x >= chunk_size; x -= chunk_size) {
    if (crcs[x] == target) found.push_back(x);
  }
  return found;
}

// The lines the tool must print: "zeroed from X\n" for every match, largest X first.
inline std::string expected_lines(std::span<const std::byte> file, std::uint64_t chunk_size,
                                  std::uint32_t target) {
  std::string lines;
  for (const std::uint64_t x : matching_boundaries(file, chunk_size, target)) {
    char line[40];
    std::snprintf(line, sizeof line, "zeroed from %llx\n", static_cast<unsigned long long>(x));
    lines += line;
  }
  return lines;
}

inline std::string expected_lines(const std::string& file, std::uint64_t chunk_size,
                                  std::uint32_t target) {
  return expected_lines(std::as_bytes(std::span(file)), chunk_size, target);
}

}  // namespace tailseek::testing
