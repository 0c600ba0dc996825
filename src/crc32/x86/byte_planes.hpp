// Sixteen CRC registers held byte by byte across a ZMM register, and linear
// maps applied to them by GF2P8AFFINEQB: the layout of the long strides'
// correction. The GFNI short-stride kernels hold their planes otherwise
// (x86/short_strides/plane_pairs.hpp, x86/short_strides/planes256.hpp) and take their matrices from
// here.
//
// A linear map L of the register over GF(2) (feeding bytes, multiplying by
// a constant mod P) splits into bytes: output byte i is the xor over j of
// A_ij times input byte j, each A_ij an 8x8 bit matrix, exactly what one
// GF2P8AFFINEQB applies to every byte of a qword. So the registers are
// kept in byte planes: qword 4g + j holds byte j of registers 8g .. 8g + 7
// (g = 0, 1, the two 256-bit halves), one register per byte. Applying L
// broadcasts plane j across its half, transforms it by A_0j .. A_3j qword by
// qword, and xors the four products. GF2P8AFFINEQB's matrix layout is as in
// the Intel 64 and IA-32 Architectures Software Developer's Manual
// (volume 2, GF2P8AFFINEQB).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "x86/targets.hpp"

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

// The four vectors of a linear map's matrices, one per input plane j, qword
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
TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL inline __m512i apply_plane_matrices(__m512i planes,
                                                                             __m512i m0, __m512i m1,
                                                                             __m512i m2,
                                                                             __m512i m3) {
  const __m512i p0 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0x00), m0, 0);
  const __m512i p1 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0x55), m1, 0);
  const __m512i p2 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0xAA), m2, 0);
  const __m512i p3 = _mm512_gf2p8affine_epi64_epi8(_mm512_permutex_epi64(planes, 0xFF), m3, 0);
  return _mm512_xor_si512(_mm512_xor_si512(p0, p1), _mm512_xor_si512(p2, p3));
}

// --- The same at 256 bits: eight registers, one plane per qword -------

// Planes (qword i: byte i of registers 0-7) to registers (32-bit
// element s: register s): pairs of planes interleaved within each half,
// the halves' quarters swapped, then each register's four bytes brought
// together. Three instructions; rows_to_planes undoes them.
inline constexpr std::array<std::uint8_t, 32> kInterleavePlanePairs = [] {
  std::array<std::uint8_t, 32> index{};
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t r = 0; r < 8; ++r) {
      for (std::size_t k = 0; k < 2; ++k)
        index[16 * half + 2 * r + k] = static_cast<std::uint8_t>(8 * k + r);
    }
  }
  return index;
}();
inline constexpr std::array<std::uint8_t, 32> kWordsToRegisters = [] {
  std::array<std::uint8_t, 32> index{};
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t k = 0; k < 2; ++k) {
        index[16 * half + 4 * r + k] = static_cast<std::uint8_t>(2 * r + k);
        index[16 * half + 4 * r + 2 + k] = static_cast<std::uint8_t>(8 + 2 * r + k);
      }
    }
  }
  return index;
}();
// The inverses of the two shuffles above, byte for byte within each half.
template <std::size_t kCount>
constexpr std::array<std::uint8_t, kCount> inverse_within_halves(
    const std::array<std::uint8_t, kCount>& index) {
  std::array<std::uint8_t, kCount> inverse{};
  for (std::size_t b = 0; b < kCount; ++b) {
    inverse[b / 16 * 16 + index[b]] = static_cast<std::uint8_t>(b % 16);
  }
  return inverse;
}
inline constexpr auto kPlanePairsInterleaved = inverse_within_halves(kInterleavePlanePairs);
inline constexpr auto kRegistersToWords = inverse_within_halves(kWordsToRegisters);

TAILSEEK_TARGET_AVX2 inline __m256i planes_to_rows(__m256i planes) {
  const __m256i pairs = _mm256_shuffle_epi8(planes, load_table(kInterleavePlanePairs));
  const __m256i swapped = _mm256_permute4x64_epi64(pairs, 0xD8);  // quarters 0, 2, 1, 3
  return _mm256_shuffle_epi8(swapped, load_table(kWordsToRegisters));
}

TAILSEEK_TARGET_AVX2 inline __m256i rows_to_planes(__m256i rows) {
  const __m256i words = _mm256_shuffle_epi8(rows, load_table(kRegistersToWords));
  const __m256i swapped = _mm256_permute4x64_epi64(words, 0xD8);
  return _mm256_shuffle_epi8(swapped, load_table(kPlanePairsInterleaved));
}

// The four vectors of a multiplication's plane matrices at 256 bits: for
// input plane j, qword i holds A_ij.
TAILSEEK_TARGET_AVX2 inline __m256i load_plane_matrices_256(const std::array<std::uint64_t, 8>& m) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.data()));
}

// The map whose plane matrices are m applied to eight registers in planes:
// each plane broadcast across the vector, transformed lane by lane.
TAILSEEK_TARGET_AVX2_GFNI inline __m256i apply_plane_matrices_256(__m256i planes,
                                                                  const __m256i (&m)[4]) {
  const __m256i p0 = _mm256_permute4x64_epi64(planes, 0x00);
  const __m256i p1 = _mm256_permute4x64_epi64(planes, 0x55);
  const __m256i p2 = _mm256_permute4x64_epi64(planes, 0xAA);
  const __m256i p3 = _mm256_permute4x64_epi64(planes, 0xFF);
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(p0, m[0], 0),
                                           _mm256_gf2p8affine_epi64_epi8(p1, m[1], 0)),
                          _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(p2, m[2], 0),
                                           _mm256_gf2p8affine_epi64_epi8(p3, m[3], 0)));
}

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
