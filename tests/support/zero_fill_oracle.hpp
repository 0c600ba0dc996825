// The search the slow way, as the oracle the search and its fuzz targets are
// held to: zero the file from every candidate offset and checksum it whole,
// one bit at a time. Quadratic: for small files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "crc32_reference.hpp"

namespace tailseek::testing {

// The CRC-32 of `file` with every byte from `x` on replaced by zero.
inline std::uint32_t crc_zeroed_from(std::span<const std::byte> file, std::uint64_t x) {
  const auto kept = file.first(static_cast<std::size_t>(x));
  return reference_crc32_after_zeros(reference_crc32(kept), file.size() - x);
}

// The lines the tool must print for `file`: "zeroed from X\n" for every
// match, largest X first.
inline std::string brute_force_lines(std::span<const std::byte> file, std::uint64_t chunk_size,
                                     std::uint32_t target) {
  std::string lines;
  for (std::uint64_t x = file.size() / chunk_size * chunk_size; x >= chunk_size; x -= chunk_size) {
    if (crc_zeroed_from(file, x) == target) {
      char line[40];
      std::snprintf(line, sizeof line, "zeroed from %llx\n", static_cast<unsigned long long>(x));
      lines += line;
    }
  }
  return lines;
}

inline std::string brute_force_lines(const std::string& file, std::uint64_t chunk_size,
                                     std::uint32_t target) {
  return brute_force_lines(std::as_bytes(std::span(file)), chunk_size, target);
}

}  // namespace tailseek::testing
