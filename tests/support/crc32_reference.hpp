// CRC-32 straight from the definition, as the yardstick every engine, the
// scan and the search are checked against: one bit at a time, and
// polynomial products in the plain bit order (x^k in bit k), independently
// of the library's tables and of its reflected arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tailseek::testing {

// The raw register (no preset, no final inversion) after `bytes`, one bit at a time.
inline std::uint32_t reference_register(std::span<const std::byte> bytes, std::uint32_t reg) {
  for (std::byte b : bytes) {
    reg ^= static_cast<std::uint32_t>(b);
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

// The CRC-32 of `bytes` following bytes whose CRC-32 is `crc`.
inline std::uint32_t reference_crc32(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
  return ~reference_register(bytes, ~crc);
}

inline std::uint32_t reflect(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// a * b mod P, both in the plain bit order.
inline std::uint32_t plain_multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  std::uint64_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if ((b >> i) & 1u) product ^= std::uint64_t{a} << i;
  }
  for (int bit = 62; bit >= 32; --bit) {
    if ((product >> bit) & 1u) product ^= std::uint64_t{0x104C11DB7} << (bit - 32);
  }
  return static_cast<std::uint32_t>(product);
}

// A raw register moved past `n` zero bytes: reg * x^(8n) mod P, by
// square-and-multiply, for lengths too long to feed byte by byte.
inline std::uint32_t reference_register_after_zeros(std::uint32_t reg, std::uint64_t n) {
  std::uint32_t power = 1, base = 1u << 8;  // x^0 and x^8
  for (; n != 0; n >>= 1) {
    if (n & 1) power = plain_multiply_mod_p(power, base);
    base = plain_multiply_mod_p(base, base);
  }
  return reflect(plain_multiply_mod_p(reflect(reg), power));
}

// The CRC-32 of bytes whose CRC-32 is `crc`, followed by `n` zero bytes.
inline std::uint32_t reference_crc32_after_zeros(std::uint32_t crc, std::uint64_t n) {
  return ~reference_register_after_zeros(~crc, n);
}

}  // namespace tailseek::testing
