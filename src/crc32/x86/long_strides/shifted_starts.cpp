// The long strides' correction for the streams' starts
// (Crc32AddShiftedStarts, engines.hpp): row c of the registers gains
// start * factor^(c + 1), the chains of those products held in byte planes
// (plane j: byte j of each register) and stepped by a linear map.
//
//   kernel                        technique                   rows a vector
//   add_shifted_starts_gfni512    bit matrices (GFNI)         2, 4 chains
//   add_shifted_starts_gfni256    bit matrices (GFNI, VEX)    1, 4 chains
//   add_shifted_starts_nibbles512 nibble look-ups (PSHUFB)    8, 1 chain
//   add_shifted_starts_nibbles256 nibble look-ups             4, 1 chain
//   add_shifted_starts_nibbles128 nibble look-ups             2, 1 chain
//
// Both techniques are written once, over a width's traits: GfniStarts512 and
// GfniStarts256 for the bit matrices, NibblePlanes128/256/512
// (x86/nibble_planes.hpp) for the look-ups. Carry-less multiplication only
// for the first rows (start * factor^k, none waiting on another): the
// chunk-end kernel, which runs just before, is bound by it. A step of a
// chain costs four affine transforms and three xors per vector (GFNI), or
// 12 operations, 32 look-ups and 28 xors (nibbles); turning the planes back
// into rows is three to twelve shuffles.
//
// Today's figures (AMD EPYC, Zen 5, eight streams of 256 rows with the
// constants of one factor, as a scan has them), G registers/s: bit matrices
// 3.9 at 256 bits and 8.0 at 512; nibble look-ups 4.4 at 512, 2.7 at 256
// and 1.6 at 128; scalar look-ups (the portable form) 0.9. The rows without
// GFNI take the widest nibble width they have.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/long_strides/chunk_ends.hpp"
#include "x86/nibble_planes.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::apply_plane_matrices;
using x86::apply_plane_matrices_256;
using x86::ChunkLanes512;
using x86::kPlanesToRow;
using x86::kRowToPlanes;
using x86::load_plane_matrices_256;
using x86::load_table;
using x86::multiplication_plane_matrices;
using x86::multiply;
using x86::PlaneMatrices;
using x86::planes_to_rows;
using x86::rows_to_planes;

// Eight registers (32-bit elements) times `factor`, which is stored one bit
// up in the low 64 bits of each lane (as x86::multiply has it): the
// even elements' products in one vector, the odd ones' in another, then
// back in order.
TAILSEEK_TARGET_AVX512_VPCLMUL inline __m256i multiply_eight(__m256i registers, __m512i factor) {
  const __m512i wide = _mm512_cvtepu32_epi64(registers);  // element i in 64-bit element i
  __m512i even = _mm512_clmulepi64_epi128(wide, factor, 0x00);
  __m512i odd = _mm512_clmulepi64_epi128(wide, factor, 0x01);
  x86::barrett_reduce_lanes<ChunkLanes512>(even);
  x86::barrett_reduce_lanes<ChunkLanes512>(odd);
  const __m512i in_order = _mm512_setr_epi32(1, 17, 5, 21, 9, 25, 13, 29, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm512_castsi512_si256(_mm512_permutex2var_epi32(even, in_order, odd));
}

// Row `row` of the registers xored with `shifted`; whether any came out zero.
TAILSEEK_TARGET_AVX512_VPCLMUL inline __mmask8 add_to_row(std::uint32_t* registers, std::size_t row,
                                                          __m256i shifted) {
  auto* p = reinterpret_cast<__m256i*>(registers + row * kChunkEndStreams);
  const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(p), shifted);
  _mm256_storeu_si256(p, sum);
  return _mm256_testn_epi32_mask(sum, sum);
}

// --- The correction for the streams' starts ---------------------------------

TAILSEEK_TARGET_AVX512_VPCLMUL inline __m512i factor_lanes(std::uint32_t factor) {
  const std::uint64_t one_bit_up = std::uint64_t{factor} << 1;
  return _mm512_broadcast_i32x4(_mm_cvtsi64_si128(static_cast<long long>(one_bit_up)));
}

// Two rows (sixteen registers) from `row` on xored with `shifted`; whether
// any came out zero.
TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL inline __mmask16 add_to_two_rows(std::uint32_t* registers,
                                                                          std::size_t row,
                                                                          __m512i shifted) {
  std::uint32_t* p = registers + row * kChunkEndStreams;
  const __m512i sum = _mm512_xor_si512(_mm512_loadu_si512(p), shifted);
  _mm512_storeu_si512(p, sum);
  return _mm512_testn_epi32_mask(sum, sum);
}

// Row `row` of the registers xored with the registers in `planes`; zero
// gains a set element where a sum is zero.
TAILSEEK_TARGET_AVX2_VPCLMUL inline void add_planes_to_row(std::uint32_t* registers,
                                                           std::size_t row, __m256i planes,
                                                           __m256i& zero) {
  auto* p = reinterpret_cast<__m256i*>(registers + row * kChunkEndStreams);
  const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(p), planes_to_rows(planes));
  _mm256_storeu_si256(p, sum);
  zero = _mm256_or_si256(zero, _mm256_cmpeq_epi32(sum, _mm256_setzero_si256()));
}

// --- The correction by nibble look-ups (SSSE3, AVX2, AVX-512 BW) ------------
//
// Without GFNI: the shifted starts of two rows (128 bits), four (256) or
// eight (512) in byte planes, one chain stepping them all by factor^rows
// through the look-ups of x86/nibble_planes.hpp, turned back into rows by
// unpacking to be xored in.

// `rows` (at most two) rows from `row` on xored with the first registers of
// `planes`; zero gains a set element where a sum is zero.
TAILSEEK_TARGET_SSSE3 inline void add_planes_to_rows(std::uint32_t* registers, std::size_t row,
                                                     std::size_t rows, const __m128i (&planes)[4],
                                                     __m128i& zero) {
  // Bytes 0-1 and 2-3 of each register paired, then the pairs joined.
  const __m128i low01 = _mm_unpacklo_epi8(planes[0], planes[1]);
  const __m128i low23 = _mm_unpacklo_epi8(planes[2], planes[3]);
  const __m128i high01 = _mm_unpackhi_epi8(planes[0], planes[1]);
  const __m128i high23 = _mm_unpackhi_epi8(planes[2], planes[3]);
  // Registers 0-3, 4-7, 8-11 and 12-15.
  const __m128i in_order[4] = {_mm_unpacklo_epi16(low01, low23), _mm_unpackhi_epi16(low01, low23),
                               _mm_unpacklo_epi16(high01, high23),
                               _mm_unpackhi_epi16(high01, high23)};
  auto* p = reinterpret_cast<__m128i*>(registers + row * kChunkEndStreams);
  for (std::size_t k = 0; k < 2 * rows; ++k) {
    const __m128i sum = _mm_xor_si128(_mm_loadu_si128(p + k), in_order[k]);
    _mm_storeu_si128(p + k, sum);
    zero = _mm_or_si128(zero, _mm_cmpeq_epi32(sum, _mm_setzero_si128()));
  }
}

// As above at 256 bits, at most four rows: each lane unpacked as there,
// then the lanes' halves of rows joined.
TAILSEEK_TARGET_AVX2 inline void add_planes_to_rows(std::uint32_t* registers, std::size_t row,
                                                    std::size_t rows, const __m256i (&planes)[4],
                                                    __m256i& zero) {
  const __m256i low01 = _mm256_unpacklo_epi8(planes[0], planes[1]);
  const __m256i low23 = _mm256_unpacklo_epi8(planes[2], planes[3]);
  const __m256i high01 = _mm256_unpackhi_epi8(planes[0], planes[1]);
  const __m256i high23 = _mm256_unpackhi_epi8(planes[2], planes[3]);
  // Registers 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31.
  const __m256i in_order[4] = {
      _mm256_unpacklo_epi16(low01, low23), _mm256_unpackhi_epi16(low01, low23),
      _mm256_unpacklo_epi16(high01, high23), _mm256_unpackhi_epi16(high01, high23)};
  const __m256i rows_in_order[4] = {
      _mm256_permute2x128_si256(in_order[0], in_order[1], 0x20),
      _mm256_permute2x128_si256(in_order[2], in_order[3], 0x20),
      _mm256_permute2x128_si256(in_order[0], in_order[1], 0x31),
      _mm256_permute2x128_si256(in_order[2], in_order[3], 0x31),
  };
  auto* p = reinterpret_cast<__m256i*>(registers + row * kChunkEndStreams);
  for (std::size_t k = 0; k < rows; ++k) {
    const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(p + k), rows_in_order[k]);
    _mm256_storeu_si256(p + k, sum);
    zero = _mm256_or_si256(zero, _mm256_cmpeq_epi32(sum, _mm256_setzero_si256()));
  }
}

// As above at 512 bits, at most eight rows: lane l of the four vectors
// unpacked holds rows 2l and 2l + 1, a quarter in each, gathered by a 4x4
// transposition of the lanes.
TAILSEEK_TARGET_AVX512 inline void add_planes_to_rows(std::uint32_t* registers, std::size_t row,
                                                      std::size_t rows, const __m512i (&planes)[4],
                                                      __m512i& zero) {
  const __m512i low01 = _mm512_unpacklo_epi8(planes[0], planes[1]);
  const __m512i low23 = _mm512_unpacklo_epi8(planes[2], planes[3]);
  const __m512i high01 = _mm512_unpackhi_epi8(planes[0], planes[1]);
  const __m512i high23 = _mm512_unpackhi_epi8(planes[2], planes[3]);
  const __m512i q0 = _mm512_unpacklo_epi16(low01, low23);  // registers 16l + 0-3
  const __m512i q1 = _mm512_unpackhi_epi16(low01, low23);  // 16l + 4-7
  const __m512i q2 = _mm512_unpacklo_epi16(high01, high23);
  const __m512i q3 = _mm512_unpackhi_epi16(high01, high23);
  const __m512i lanes01_of_01 = _mm512_shuffle_i64x2(q0, q1, 0x44);
  const __m512i lanes01_of_23 = _mm512_shuffle_i64x2(q2, q3, 0x44);
  const __m512i lanes23_of_01 = _mm512_shuffle_i64x2(q0, q1, 0xEE);
  const __m512i lanes23_of_23 = _mm512_shuffle_i64x2(q2, q3, 0xEE);
  const __m512i row_pairs[4] = {
      _mm512_shuffle_i64x2(lanes01_of_01, lanes01_of_23, 0x88),
      _mm512_shuffle_i64x2(lanes01_of_01, lanes01_of_23, 0xDD),
      _mm512_shuffle_i64x2(lanes23_of_01, lanes23_of_23, 0x88),
      _mm512_shuffle_i64x2(lanes23_of_01, lanes23_of_23, 0xDD),
  };
  std::uint32_t* p = registers + row * kChunkEndStreams;
  for (std::size_t k = 0; k < rows / 2; ++k) {
    const __m512i sum =
        _mm512_xor_si512(_mm512_loadu_si512(p + 2 * k * kChunkEndStreams), row_pairs[k]);
    _mm512_storeu_si512(p + 2 * k * kChunkEndStreams, sum);
    zero = _mm512_mask_mov_epi32(zero, _mm512_testn_epi32_mask(sum, sum), _mm512_set1_epi32(-1));
  }
  if (rows % 2 != 0) {
    auto* last = reinterpret_cast<__m256i*>(p + (rows - 1) * kChunkEndStreams);
    const __m256i sum =
        _mm256_xor_si256(_mm256_loadu_si256(last), _mm512_castsi512_si256(row_pairs[rows / 2]));
    _mm256_storeu_si256(last, sum);
    zero = _mm512_mask_mov_epi32(zero, _mm256_testn_epi32_mask(sum, sum), _mm512_set1_epi32(-1));
  }
}

TAILSEEK_TARGET_SSSE3 inline bool any_set(const __m128i& v) { return _mm_movemask_epi8(v) != 0; }
TAILSEEK_TARGET_AVX2 inline bool any_set(const __m256i& v) { return _mm256_movemask_epi8(v) != 0; }
TAILSEEK_TARGET_AVX512 inline bool any_set(const __m512i& v) {
  return _mm512_test_epi32_mask(v, v) != 0;
}

// The constants kBuild(factor) gives, built again only when the factor
// changes: a scan passes the same factor round after round, and building
// them at every call cost a good part of a round. Side by side (AMD EPYC,
// Zen 5): 1 KiB of nibble tables at 256 bits, 1.7 G registers/s built at
// every call against 2.8 kept; the bit matrices at 512 bits, 6.2 against
// 8.3. One memo per thread and kind of constants, as the scan is.
template <class Constants, Constants (*kBuild)(std::uint32_t)>
const Constants& per_factor_memo(std::uint32_t factor) {
  // All zeros: what factor 0 gives, for both kinds.
  thread_local std::uint32_t built_for = 0;
  thread_local Constants constants{};
  if (built_for != factor) {
    constants = kBuild(factor);
    built_for = factor;
  }
  return constants;
}

// factor^0 .. factor^kTop, each the product of its halves' powers, so that
// none waits on more than log2(kTop) multiplications before it. With the
// first rows as start * factor^k, none waiting on another either: each
// from the one before, as they were, measured 16 % slower at the 512-bit
// bit matrices (AMD EPYC, Zen 5).
template <std::size_t kTop>
TAILSEEK_TARGET_PCLMUL_SSE41 inline std::array<std::uint32_t, kTop + 1> factor_powers(
    std::uint32_t factor) {
  std::array<std::uint32_t, kTop + 1> power{};
  power[0] = crc32_constants::kOne;
  power[1] = factor;
  for (std::size_t k = 2; k <= kTop; ++k) power[k] = multiply(power[k / 2], power[k - k / 2]);
  return power;
}

// The contract of Crc32AddShiftedStarts over width W of x86/nibble_planes.hpp.
template <class W>
[[gnu::always_inline]] inline bool add_shifted_starts_by_nibbles(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  constexpr std::size_t kRows = W::kRegisters / kChunkEndStreams;
  const auto power = factor_powers<kRows>(factor);
  // The first kRows rows, start * factor^(c + 1), a multiplication each.
  std::array<std::uint32_t, W::kRegisters> first{};
  for (std::size_t c = 0; c < kRows; ++c) {
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      first[c * kChunkEndStreams + j] = multiply(start_registers[j], power[c + 1]);
    }
  }
  // Copied out of the memo: the compiler then knows that no store to the
  // registers changes them.
  const x86::NibbleTables<W::kLanes> tables =
      per_factor_memo<x86::NibbleTables<W::kLanes>, x86::nibble_tables<W::kLanes>>(power[kRows]);
  typename W::Vector chain[4];
  x86::load_planes<W>(chain, first.data());
  typename W::Vector zero{};
  std::size_t at = 0;
  for (; at + kRows <= chunks; at += kRows) {
    add_planes_to_rows(registers, at, kRows, chain, zero);
    x86::multiply_planes<W>(chain, tables);
  }
  if (at < chunks) add_planes_to_rows(registers, at, chunks - at, chain, zero);
  return any_set(zero);
}

}  // namespace

// Four chains of shifted starts (rows m and m + 1, m + 2 and m + 3, and so
// on), stepping in byte planes (two rows of eight to a vector) by the bit
// matrices of multiplication by factor^8: a chain waits on each step in
// turn, and four keep the affine transforms busy. Carry-less multiplication
// only for the first rows: the chunk-end kernel, which runs just before, is
// bound by it.
TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_gfni512(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  constexpr std::size_t kChains = 4;
  constexpr std::size_t kStep = 2 * kChains;  // rows per step of every chain
  const auto power = factor_powers<kStep>(factor);
  const PlaneMatrices& matrices =
      per_factor_memo<PlaneMatrices, multiplication_plane_matrices>(power[kStep]);
  const __m512i m0 = load_table(matrices[0]);
  const __m512i m1 = load_table(matrices[1]);
  const __m512i m2 = load_table(matrices[2]);
  const __m512i m3 = load_table(matrices[3]);
  const __m512i to_planes = load_table(kRowToPlanes);
  const __m512i to_rows = load_table(kPlanesToRow);
  // Chain c: rows 2c and 2c + 1, start * factor^(2c + 1) and ^(2c + 2),
  // none waiting on another.
  __m512i chain[kChains];
  const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start_registers));
  for (std::size_t c = 0; c < kChains; ++c) {
    const __m256i even = multiply_eight(start, factor_lanes(power[2 * c + 1]));
    const __m256i odd = multiply_eight(start, factor_lanes(power[2 * c + 2]));
    chain[c] = _mm512_permutexvar_epi8(to_planes,
                                       _mm512_inserti64x4(_mm512_castsi256_si512(even), odd, 1));
  }
  __mmask16 zero = 0;
  std::size_t m = 0;
  for (; m + kStep <= chunks; m += kStep) {
    for (std::size_t c = 0; c < kChains; ++c) {
      zero |= add_to_two_rows(registers, m + 2 * c, _mm512_permutexvar_epi8(to_rows, chain[c]));
      chain[c] = apply_plane_matrices(chain[c], m0, m1, m2, m3);
    }
  }
  for (std::size_t c = 0; m + 2 * c < chunks; ++c) {
    const __m512i rows = _mm512_permutexvar_epi8(to_rows, chain[c]);
    zero |= add_to_row(registers, m + 2 * c, _mm512_castsi512_si256(rows));
    if (m + 2 * c + 1 < chunks) {
      zero |= add_to_row(registers, m + 2 * c + 1, _mm512_extracti64x4_epi64(rows, 1));
    }
  }
  return zero != 0;
}

// As add_shifted_starts_gfni512 at 256 bits: one row of eight registers
// to a vector, in byte planes (64-bit lane i: byte i of the eight), four
// chains each stepping by the bit matrices of multiplication by factor^4,
// every matrix applied to its plane broadcast across the vector.
TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_gfni256(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  const auto power = factor_powers<4>(factor);
  const PlaneMatrices& by_four =
      per_factor_memo<PlaneMatrices, multiplication_plane_matrices>(power[4]);
  const __m256i m[4] = {load_plane_matrices_256(by_four[0]), load_plane_matrices_256(by_four[1]),
                        load_plane_matrices_256(by_four[2]), load_plane_matrices_256(by_four[3])};
  // The first four rows, start * factor^(c + 1), a multiplication each.
  __m256i chain[4];
  for (std::size_t c = 0; c < 4; ++c) {
    std::array<std::uint32_t, kChunkEndStreams> row{};
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      row[j] = multiply(start_registers[j], power[c + 1]);
    }
    chain[c] = rows_to_planes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.data())));
  }
  __m256i zero = _mm256_setzero_si256();
  std::size_t at = 0;
  for (; at + 4 <= chunks; at += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      add_planes_to_row(registers, at + c, chain[c], zero);
      chain[c] = apply_plane_matrices_256(chain[c], m);
    }
  }
  for (std::size_t c = 0; at + c < chunks; ++c)
    add_planes_to_row(registers, at + c, chain[c], zero);
  return _mm256_movemask_epi8(zero) != 0;
}

TAILSEEK_TARGET_PCLMUL_SSE41 TAILSEEK_FLATTEN bool add_shifted_starts_nibbles128(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<x86::NibblePlanes128>(start_registers, factor, chunks,
                                                             registers);
}

TAILSEEK_TARGET_AVX2_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_nibbles256(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<x86::NibblePlanes256>(start_registers, factor, chunks,
                                                             registers);
}

TAILSEEK_TARGET_AVX512_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_nibbles512(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<x86::NibblePlanes512>(start_registers, factor, chunks,
                                                             registers);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END