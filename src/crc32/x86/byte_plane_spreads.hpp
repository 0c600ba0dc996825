// The AVX2 GFNI short-stride kernel's step, the map F on byte planes
// (x86/byte_planes.hpp) without broadcasting each plane: in each 256-bit half, unpacking the qwords
// within the 128-bit lanes gives planes [0 0 2 2] and [1 1 3 3], permuting across them [2 2 0 0]
// and [3 3 1 1]. Output plane i, in qword i, takes from each of the four
// the plane it finds in qword i, transformed by the matrix from that plane
// to plane i. Two of the four spreads stay within the lanes, which costs
// less than a permutation on the processors that split the two (AMD Zen 4
// and 5) and waits less on all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "x86/byte_planes.hpp"
#include "x86/stream_planes.hpp"

namespace tailseek::x86 {

// Spread m holds in qwords 0..3 of each half the planes kSpreadPlanes[m].
inline constexpr std::size_t kSpreadPlanes[4][4] = {
    {0, 0, 2, 2}, {1, 1, 3, 3}, {2, 2, 0, 0}, {3, 3, 1, 1}};

// [m][4g + i]: the matrix from plane kSpreadPlanes[m][i] to plane i, both
// halves alike.
using SpreadMatrices = std::array<std::array<std::uint64_t, 8>, 4>;

constexpr SpreadMatrices spread_matrices(std::uint32_t factor) {
  const PlaneMatrices planes = multiplication_plane_matrices(factor);
  SpreadMatrices matrices{};
  for (std::size_t m = 0; m < 4; ++m) {
    for (std::size_t g = 0; g < 2; ++g) {
      for (std::size_t i = 0; i < 4; ++i) matrices[m][4 * g + i] = planes[kSpreadPlanes[m][i]][i];
    }
  }
  return matrices;
}

// F: feeding four bytes from a register and no data multiplies it by x^32.
inline constexpr SpreadMatrices kStepOnce = spread_matrices(crc32_constants::x_to_the(32));

// Bits 8g + p of plane j's zero-byte mask (bit 8 * (4g + j) + p for byte p
// of plane j in half g), for both halves.
constexpr std::uint64_t plane_bits(std::uint64_t zero_bytes, int j) {
  return (zero_bytes >> (8 * j)) & 0x000000FF000000FFu;
}

// becomes_zero_within_step on the planes' zero-byte masks: of the
// registers, and of registers xor word.
constexpr bool becomes_zero_in_planes(std::uint64_t reg_zero, std::uint64_t fed_zero) {
  return becomes_zero_within_step(plane_bits(reg_zero, 0), plane_bits(reg_zero, 1),
                                  plane_bits(reg_zero, 2), plane_bits(reg_zero, 3),
                                  plane_bits(fed_zero, 0), plane_bits(fed_zero, 1),
                                  plane_bits(fed_zero, 2));
}

}  // namespace tailseek::x86
