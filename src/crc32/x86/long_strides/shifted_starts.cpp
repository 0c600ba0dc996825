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
// GfniStarts256 for the bit matrices, NibbleStarts128/256/512 (the
// NibblePlanes of x86/nibble_planes.hpp, with their rows' unpacking) for
// the look-ups. Carry-less multiplication only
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

#include "constants.hpp"
#include "engines.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/long_strides/chunk_ends.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::multiply;
using x86::PlaneMatrices;

// --- What both techniques share ---------------------------------------------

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
// none waits on more than log2(kTop) multiplications before it; the first
// rows, start * factor^k, then wait on none of one another. Each from the
// one before measured 16 % slower at the 512-bit bit matrices (AMD EPYC,
// Zen 5).
template <std::size_t kTop>
TAILSEEK_TARGET_PCLMUL_SSE41 inline std::array<std::uint32_t, kTop + 1> factor_powers(
    std::uint32_t factor) {
  std::array<std::uint32_t, kTop + 1> power{};
  power[0] = crc32_constants::kOne;
  power[1] = factor;
  for (std::size_t k = 2; k <= kTop; ++k) power[k] = multiply(power[k / 2], power[k - k / 2]);
  return power;
}

// --- By bit matrices (GFNI) -------------------------------------------------
//
// Four chains of shifted starts, each holding G::kRows rows in byte planes
// and stepping by the bit matrices of multiplication by factor^(4 kRows): a
// chain waits on each step in turn, and four keep the affine transforms
// busy. A width's traits G give
//   Vector, Zero, kRows            a chain's vector, what the zero tests
//                                  gather in, the rows a vector holds
//   Constants, load_constants(k, matrices)
//                                  the step's matrices and the shuffles,
//                                  loaded once a call
//   first_rows(v, start, power, first)
//                                  rows first .. first + kRows - 1, start *
//                                  factor^(row + 1), into planes
//   step(v, k)                     the chain's next kRows * 4 rows
//   add_to_rows(registers, row, rows, v, k, zero)
//                                  `rows` (up to kRows) rows from `row` on
//                                  xored with v's; zero gains where a sum
//                                  is zero
//   any_set(zero)

// Two rows of eight to a ZMM register, in the planes of x86/byte_planes.hpp.
struct GfniStarts512 {
  using Vector = __m512i;
  using Zero = __mmask16;
  static constexpr std::size_t kRows = 2;
  struct Constants {
    __m512i m[4];
    __m512i to_planes;
    __m512i to_rows;
  };

  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void load_constants(
      Constants& k, const PlaneMatrices& matrices) {
    for (std::size_t j = 0; j < 4; ++j) k.m[j] = x86::load_table(matrices[j]);
    k.to_planes = x86::load_table(x86::kRowToPlanes);
    k.to_rows = x86::load_table(x86::kPlanesToRow);
  }

  // Eight registers (32-bit elements) times `factor`: the even elements'
  // products in one vector, the odd ones' in another, then back in order.
  TAILSEEK_TARGET_AVX512_VPCLMUL static __m256i multiply_eight(__m256i registers,
                                                               std::uint32_t factor) {
    // The factor one bit up in the low 64 bits of each lane, as
    // x86::multiply has it.
    const std::uint64_t one_bit_up = std::uint64_t{factor} << 1;
    const __m512i lanes =
        _mm512_broadcast_i32x4(_mm_cvtsi64_si128(static_cast<long long>(one_bit_up)));
    const __m512i wide = _mm512_cvtepu32_epi64(registers);  // element i in 64-bit element i
    __m512i even = _mm512_clmulepi64_epi128(wide, lanes, 0x00);
    __m512i odd = _mm512_clmulepi64_epi128(wide, lanes, 0x01);
    x86::barrett_reduce_lanes<x86::ChunkLanes512>(even);
    x86::barrett_reduce_lanes<x86::ChunkLanes512>(odd);
    const __m512i in_order = _mm512_setr_epi32(1, 17, 5, 21, 9, 25, 13, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm512_castsi512_si256(_mm512_permutex2var_epi32(even, in_order, odd));
  }

  template <std::size_t kTop>
  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void first_rows(
      Vector& v, const std::uint32_t* start, const std::array<std::uint32_t, kTop + 1>& power,
      std::size_t first, const Constants& k) {
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start));
    const __m256i even = multiply_eight(starts, power[first + 1]);
    const __m256i odd = multiply_eight(starts, power[first + 2]);
    v = _mm512_permutexvar_epi8(k.to_planes,
                                _mm512_inserti64x4(_mm512_castsi256_si512(even), odd, 1));
  }

  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void step(Vector& v, const Constants& k) {
    v = x86::apply_plane_matrices(v, k.m[0], k.m[1], k.m[2], k.m[3]);
  }

  // Both rows by one 512-bit xor, or the first alone by a 256-bit one.
  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void add_to_rows(std::uint32_t* registers,
                                                                   std::size_t row,
                                                                   std::size_t rows,
                                                                   const Vector& v,
                                                                   const Constants& k, Zero& zero) {
    std::uint32_t* p = registers + row * kChunkEndStreams;
    const __m512i shifted = _mm512_permutexvar_epi8(k.to_rows, v);
    if (rows == 2) {
      const __m512i sum = _mm512_xor_si512(_mm512_loadu_si512(p), shifted);
      _mm512_storeu_si512(p, sum);
      zero |= _mm512_testn_epi32_mask(sum, sum);
    } else {
      auto* q = reinterpret_cast<__m256i*>(p);
      const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(q), _mm512_castsi512_si256(shifted));
      _mm256_storeu_si256(q, sum);
      zero |= _mm256_testn_epi32_mask(sum, sum);
    }
  }

  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static bool any_set(Zero zero) { return zero != 0; }
};

// One row of eight to a YMM register, in the planes of
// x86/byte_planes.hpp's 256-bit layout (qword i: byte i of the
// eight); each matrix applied to its plane broadcast across the vector.
struct GfniStarts256 {
  using Vector = __m256i;
  using Zero = __m256i;
  static constexpr std::size_t kRows = 1;
  struct Constants {
    __m256i m[4];
  };

  TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL static void load_constants(Constants& k,
                                                               const PlaneMatrices& matrices) {
    for (std::size_t j = 0; j < 4; ++j) k.m[j] = x86::load_plane_matrices_256(matrices[j]);
  }

  // The row start * factor^(first + 1), a multiplication a register.
  template <std::size_t kTop>
  TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL static void first_rows(
      Vector& v, const std::uint32_t* start, const std::array<std::uint32_t, kTop + 1>& power,
      std::size_t first, const Constants& /*k*/) {
    std::array<std::uint32_t, kChunkEndStreams> row{};
    for (std::size_t j = 0; j < kChunkEndStreams; ++j)
      row[j] = multiply(start[j], power[first + 1]);
    v = x86::rows_to_planes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.data())));
  }

  TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL static void step(Vector& v, const Constants& k) {
    v = x86::apply_plane_matrices_256(v, k.m);
  }

  TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL static void add_to_rows(std::uint32_t* registers,
                                                            std::size_t row, std::size_t /*rows*/,
                                                            const Vector& v, const Constants& /*k*/,
                                                            Zero& zero) {
    x86::NibblePlanes256::add_to(registers + row * kChunkEndStreams, x86::planes_to_rows(v), zero);
  }

  TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL static bool any_set(const Zero& zero) {
    return x86::NibblePlanes256::any_set(zero);
  }
};

// The contract of Crc32AddShiftedStarts over G, for a kernel with G's target.
template <class G>
[[gnu::always_inline]] inline bool add_shifted_starts_by_matrices(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  constexpr std::size_t kChains = 4;
  constexpr std::size_t kStep = G::kRows * kChains;  // rows per step of every chain
  const auto power = factor_powers<kStep>(factor);
  const PlaneMatrices& matrices =
      per_factor_memo<PlaneMatrices, x86::multiplication_plane_matrices>(power[kStep]);
  typename G::Constants k{};
  G::load_constants(k, matrices);
  // Chain c: rows kRows * c on.
  typename G::Vector chain[kChains];
  for (std::size_t c = 0; c < kChains; ++c) {
    G::template first_rows<kStep>(chain[c], start_registers, power, G::kRows * c, k);
  }
  typename G::Zero zero{};
  std::size_t at = 0;
  for (; at + kStep <= chunks; at += kStep) {
    for (std::size_t c = 0; c < kChains; ++c) {
      G::add_to_rows(registers, at + G::kRows * c, G::kRows, chain[c], k, zero);
      G::step(chain[c], k);
    }
  }
  for (std::size_t c = 0; at + G::kRows * c < chunks; ++c) {
    const std::size_t row = at + G::kRows * c;
    G::add_to_rows(registers, row, chunks - row < G::kRows ? chunks - row : G::kRows, chain[c], k,
                   zero);
  }
  return G::any_set(zero);
}

// --- By nibble look-ups (SSSE3, AVX2, AVX-512 BW) ---------------------------
//
// Without GFNI: the shifted starts of two rows (128 bits), four (256) or
// eight (512) in byte planes, one chain stepping them all by factor^rows
// through the look-ups of x86/nibble_planes.hpp (x86::multiply_planes),
// turned back into rows by unpacking to be xored in. A width's traits N are
// NibblePlanes' with
//   gather_rows(in_rows, in_order) the registers as the unpacking below
//                                  leaves them (vector q: registers 4q to
//                                  4q + 3 of each lane) in row order,
//                                  kRegisters / 4 to a vector
//   add_half(p, v, zero)           add_to for v's first eight registers
//                                  (512 bits: a row left over)

// Each lane's registers are already in order.
struct NibbleStarts128 : x86::NibblePlanes128 {
  TAILSEEK_TARGET_SSSE3 static void gather_rows(Vector (&in_rows)[4], const Vector (&in_order)[4]) {
    for (std::size_t q = 0; q < 4; ++q) in_rows[q] = in_order[q];
  }
};

// Registers 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31:
// the lanes' halves of rows joined.
struct NibbleStarts256 : x86::NibblePlanes256 {
  TAILSEEK_TARGET_AVX2 static void gather_rows(Vector (&in_rows)[4], const Vector (&in_order)[4]) {
    in_rows[0] = _mm256_permute2x128_si256(in_order[0], in_order[1], 0x20);
    in_rows[1] = _mm256_permute2x128_si256(in_order[2], in_order[3], 0x20);
    in_rows[2] = _mm256_permute2x128_si256(in_order[0], in_order[1], 0x31);
    in_rows[3] = _mm256_permute2x128_si256(in_order[2], in_order[3], 0x31);
  }
};

// Lane l of the four vectors holds rows 2l and 2l + 1, a quarter in each,
// gathered by a 4x4 transposition of the lanes.
struct NibbleStarts512 : x86::NibblePlanes512 {
  TAILSEEK_TARGET_AVX512 static void gather_rows(Vector (&in_rows)[4],
                                                 const Vector (&in_order)[4]) {
    const __m512i lanes01_of_01 = _mm512_shuffle_i64x2(in_order[0], in_order[1], 0x44);
    const __m512i lanes01_of_23 = _mm512_shuffle_i64x2(in_order[2], in_order[3], 0x44);
    const __m512i lanes23_of_01 = _mm512_shuffle_i64x2(in_order[0], in_order[1], 0xEE);
    const __m512i lanes23_of_23 = _mm512_shuffle_i64x2(in_order[2], in_order[3], 0xEE);
    in_rows[0] = _mm512_shuffle_i64x2(lanes01_of_01, lanes01_of_23, 0x88);
    in_rows[1] = _mm512_shuffle_i64x2(lanes01_of_01, lanes01_of_23, 0xDD);
    in_rows[2] = _mm512_shuffle_i64x2(lanes23_of_01, lanes23_of_23, 0x88);
    in_rows[3] = _mm512_shuffle_i64x2(lanes23_of_01, lanes23_of_23, 0xDD);
  }
  TAILSEEK_TARGET_AVX512 static void add_half(std::uint32_t* p, const Vector& v, Vector& zero) {
    auto* at = reinterpret_cast<__m256i*>(p);
    const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(at), _mm512_castsi512_si256(v));
    _mm256_storeu_si256(at, sum);
    zero = _mm512_mask_mov_epi32(zero, _mm256_testn_epi32_mask(sum, sum), _mm512_set1_epi32(-1));
  }
};

// `rows` rows from `row` on xored with the first registers of `planes`:
// bytes 0-1 and 2-3 of each register paired, then the pairs joined, as
// every width does within its lanes, then gathered in row order.
template <class N>
[[gnu::always_inline]] inline void add_planes_to_rows(std::uint32_t* registers, std::size_t row,
                                                      std::size_t rows,
                                                      const typename N::Vector (&planes)[4],
                                                      typename N::Vector& zero) {
  using Vector = typename N::Vector;
  constexpr std::size_t kPerVector = N::kRegisters / 4;
  Vector low01;
  Vector high01;
  Vector low23;
  Vector high23;
  N::template interleave<0>(low01, high01, planes[0], planes[1]);
  N::template interleave<0>(low23, high23, planes[2], planes[3]);
  Vector in_order[4];
  N::template interleave<1>(in_order[0], in_order[1], low01, low23);
  N::template interleave<1>(in_order[2], in_order[3], high01, high23);
  Vector in_rows[4];
  N::gather_rows(in_rows, in_order);
  std::uint32_t* p = registers + row * kChunkEndStreams;
  const std::size_t count = rows * kChunkEndStreams;
  for (std::size_t k = 0; k < count / kPerVector; ++k) {
    N::add_to(p + k * kPerVector, in_rows[k], zero);
  }
  if constexpr (kPerVector > kChunkEndStreams) {
    if (count % kPerVector != 0) {
      N::add_half(p + count / kPerVector * kPerVector, in_rows[count / kPerVector], zero);
    }
  }
}

// The contract of Crc32AddShiftedStarts over N, for a kernel with N's
// target and PCLMULQDQ's.
template <class N>
[[gnu::always_inline]] inline bool add_shifted_starts_by_nibbles(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  constexpr std::size_t kRows = N::kRegisters / kChunkEndStreams;
  const auto power = factor_powers<kRows>(factor);
  // The first kRows rows, start * factor^(c + 1), a multiplication each.
  std::array<std::uint32_t, N::kRegisters> first{};
  for (std::size_t c = 0; c < kRows; ++c) {
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      first[c * kChunkEndStreams + j] = multiply(start_registers[j], power[c + 1]);
    }
  }
  // Copied out of the memo: the compiler then knows that no store to the
  // registers changes them.
  const x86::NibbleTables<N::kLanes> tables =
      per_factor_memo<x86::NibbleTables<N::kLanes>, x86::nibble_tables<N::kLanes>>(power[kRows]);
  typename N::Vector chain[4];
  x86::load_planes<N>(chain, first.data());
  typename N::Vector zero{};
  std::size_t at = 0;
  for (; at + kRows <= chunks; at += kRows) {
    add_planes_to_rows<N>(registers, at, kRows, chain, zero);
    x86::multiply_planes<N>(chain, tables);
  }
  if (at < chunks) add_planes_to_rows<N>(registers, at, chunks - at, chain, zero);
  return N::any_set(zero);
}

}  // namespace

TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_gfni512(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_matrices<GfniStarts512>(start_registers, factor, chunks, registers);
}

TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_gfni256(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_matrices<GfniStarts256>(start_registers, factor, chunks, registers);
}

TAILSEEK_TARGET_AVX512_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_nibbles512(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<NibbleStarts512>(start_registers, factor, chunks, registers);
}

TAILSEEK_TARGET_AVX2_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_nibbles256(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<NibbleStarts256>(start_registers, factor, chunks, registers);
}

TAILSEEK_TARGET_PCLMUL_SSE41 TAILSEEK_FLATTEN bool add_shifted_starts_nibbles128(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<NibbleStarts128>(start_registers, factor, chunks, registers);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
