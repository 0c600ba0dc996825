// Feeding the raw register by table look-ups, one, four or eight bytes at a
// step: the portable engine, and the side-by-side streams of the zero scan,
// which need the register every few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "constants.hpp"

namespace tailseek::crc32_table {

inline std::uint32_t load_le32(const std::byte* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;  // the targets this tool supports are little-endian
}

inline std::uint32_t step1(std::uint32_t reg, std::byte b) {
  return (reg >> 8) ^
         crc32_constants::kSliceTables[0][(reg ^ static_cast<std::uint32_t>(b)) & 0xFF];
}

// Four bytes: four look-ups that do not wait on each other.
inline std::uint32_t step4(std::uint32_t reg, const std::byte* p) {
  const auto& t = crc32_constants::kSliceTables;
  const std::uint32_t v = reg ^ load_le32(p);
  return t[3][v & 0xFF] ^ t[2][(v >> 8) & 0xFF] ^ t[1][(v >> 16) & 0xFF] ^ t[0][v >> 24];
}

// Eight bytes: eight look-ups that do not wait on each other.
inline std::uint32_t step8(std::uint32_t reg, const std::byte* p) {
  const auto& t = crc32_constants::kSliceTables;
  const std::uint32_t low = load_le32(p) ^ reg;
  const std::uint32_t high = load_le32(p + 4);
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
         t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
         t[0][high >> 24];
}

// The register after all of `data`: eight bytes at a step, then one.
inline std::uint32_t feed(std::uint32_t reg, const std::byte* data, std::size_t size) {
  for (; size >= 8; data += 8, size -= 8) reg = step8(reg, data);
  for (; size > 0; ++data, --size) reg = step1(reg, *data);
  return reg;
}

}  // namespace tailseek::crc32_table
