// CRC-32 one bit at a time, straight from the definition, as the yardstick
// every engine and the search are checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tailseek::testing {

inline std::uint32_t reference_crc32(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
  std::uint32_t reg = ~crc;
  for (std::byte b : bytes) {
    reg ^= static_cast<std::uint32_t>(b);
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

}  // namespace tailseek::testing
