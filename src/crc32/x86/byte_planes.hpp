// Sixteen CRC registers held byte by byte across a ZMM register, and linear
// maps applied to them by GF2P8AFFINEQB: the layout of the long strides'
// correction. The GFNI short-stride kernels hold their planes otherwise
// (x86/plane_pairs.hpp, x86/planes256.hpp) and take their matrices from
// here.
//
// A linear map L of the register over GF(2) (feeding bytes, multiplying by
// a constant mod P) splits into bytes: output byte i is the xor over j of
// A_ij times input byte j, each A_ij an 8x8 bit matrix, exactly what one
// GF2P8AFFINEQB applies to every byte of a 64-bit lane. So the registers are
// kept in byte planes: lane 4g + j holds byte j of registers 8g .. 8g + 7
// (g = 0, 1, the two 256-bit halves), one register per byte. Applying L
// broadcasts plane j across its half, transforms it by A_0j .. A_3j lane by
// lane, and xors the four products. GF2P8AFFINEQB's matrix layout is as in
// the Intel 64 and IA-32 Architectures Software Developer's Manual
// (volume 2, GF2P8AFFINEQB).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "x86/fold.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

// Byte 8 * (4g + j) + p of the planes is byte j of register 8g + p, which is
// byte 4 * (8g + p) + j of the sixteen registers in a row.
inline constexpr std::array<std::uint8_t, 64> kRowToPlanes = [] {
  std::array<std::uint8_t, 64> index{};
  for (int g = 0; g < 2; ++g) {
    for (int j = 0; j < 4; ++j) {
      for (int p = 0; p < 8; ++p)
        index[8 * (4 * g + j) + p] = static_cast<std::uint8_t>(4 * (8 * g + p) + j);
    }
  }
  return index;
}();
inline constexpr std::array<std::uint8_t, 64> kPlanesToRow = [] {
  std::array<std::uint8_t, 64> index{};
  for (std::size_t b = 0; b < 64; ++b) index[kRowToPlanes[b]] = static_cast<std::uint8_t>(b);
  return index;
}();

// The four vectors of a linear map's matrices, one per input plane j, lane
// 4g + i holding A_ij (both halves alike).
using PlaneMatrices = std::array<std::array<std::uint64_t, 8>, 4>;

// An 8x8 bit matrix held a row per byte (row k in byte k, column l in bit
// l), transposed: three swaps of ever larger blocks (Warren, "Hacker's
// Delight", 2nd ed., section 7-3).
constexpr std::uint64_t transpose8x8(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAu;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCu;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0u;
  return x ^ t ^ (t << 28);
}
static_assert(transpose8x8(0x0000000000000002u) == 0x0000000000000100u, "(0,1) to (1,0)");
static_assert(transpose8x8(0x8000000000000000u) == 0x8000000000000000u, "(7,7) stays");

// The byte-plane matrices of multiplication by `factor` mod P. Bit n of a
// register is x^(31 - n), so the products with bits 31, 30, .. 0 are factor
// times x^0, x^1, .. x^31, each from the last by one step of multiplying by
// x; A_ij gathers byte i of the products with the bits of byte j.
constexpr PlaneMatrices multiplication_plane_matrices(std::uint32_t factor) {
  std::array<std::uint32_t, 32> product_with_bit{};
  for (std::size_t n = 32; n-- > 0;) {
    product_with_bit[n] = factor;
    factor = (factor >> 1) ^ ((factor & 1) != 0 ? crc32_constants::kPolynomial : 0);
  }
  PlaneMatrices matrices{};
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t columns = 0;  // byte b: byte i of the product with bit 8j + b
      for (std::size_t b = 0; b < 8; ++b) {
        columns |= std::uint64_t{(product_with_bit[8 * j + b] >> (8 * i)) & 0xFF} << (8 * b);
      }
      // GF2P8AFFINEQB wants the row of output bit r in byte 7 - r.
      const std::uint64_t matrix = __builtin_bswap64(transpose8x8(columns));
      matrices[j][i] = matrices[j][4 + i] = matrix;
    }
  }
  return matrices;
}

// L(planes) for the map whose matrices are m0 .. m3 (input planes 0 .. 3).
TAILSEEK_TARGET_GFNI inline __m512i apply_plane_matrices(__m512i planes, __m512i m0, __m512i m1,
                                                         __m512i m2, __m512i m3) {
  const __m512i p0 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0x00), m0, 0);
  const __m512i p1 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0x55), m1, 0);
  const __m512i p2 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0xAA), m2, 0);
  const __m512i p3 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0xFF), m3, 0);
  return _mm512_xor_si512(_mm512_xor_si512(p0, p1), _mm512_xor_si512(p2, p3));
}

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
