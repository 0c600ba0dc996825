// The x86-64 kernels of the long strides' side-by-side streams: the
// chunk-end core of x86/chunk_ends.hpp at each width with the reduction by
// carry-less multiplication (512-bit and 256-bit VPCLMULQDQ, 128-bit
// PCLMULQDQ) or, where GFNI is there at 512 or 256 bits, by bit matrices;
// and the correction for the streams' starts (the contracts of
// Crc32ChunkEndRegisters and Crc32AddShiftedStarts, engines.hpp), by bit
// matrices with GFNI, else by sixteen-entry look-ups of nibbles (PSHUFB).
// Compiled only for x86-64 targets.
//
// Cost per chunk and stream: two multiplications per 16-byte block folded
// (three for a partial block of more than 8 bytes, two up to 8), and three
// for the reduction (reduce_lanes: a fold to 96 bits, then Barrett
// reduction with a 64-bit quotient), or none with GFNI. The 128-bit kernel
// carries the register from one chunk end to the next in the following
// chunk's first 4 bytes (ChunkCarry::kRegisterInFirstBlock), so that block
// needs no multiplication: 9 a 64-byte chunk where carrying the 128-bit
// accumulator took 11. Folding on to 64 bits before Barrett's step, a
// fourth, measured 4 to 20 % slower at 64-byte chunks side by side (three
// runs) on every row that reduces by multiplication, and the same within
// noise at 256 bytes. The carry-less multiplier bounds every kernel: on an
// AMD EPYC (Zen 5) it measured about the same number of multiplications per
// second at 128, 256 and 512 bits, so the wider lanes do proportionally
// more. Measured there, eight streams of 256 chunks in cache (the benchmark
// of the long-stride kernels, GCC 12), GB/s at 64-byte / 100-byte /
// 512-byte chunks, one run:
//   512-bit, bit matrices (avx512_gfni)         39 / 40 / 46
//   512-bit, multiplication (vpclmul_avx512)    36 / 38 / 47
//   256-bit, bit matrices (avx2_gfni)           22 / 21 / 24
//   256-bit, multiplication (vpclmul_avx2)      18 / 20 / 24
//   128-bit, multiplication (pclmul)            11 / 11 / 13
// and the engine's update a chunk at a time instead, as the rows without a
// kernel ran them before: 2.2 GB/s on the portable engine, 5 to 6 GB/s as
// the whole scan on the 128- and 256-bit engines at 64-byte chunks.
// Carrying the register put the reduction on the chain from chunk to
// chunk. The 128-bit kernel has eight such chains, one per vector, and
// gained there (three runs side by side, 7 to 9 rounds): 8.0 -> 10.9,
// 9.1 -> 11.3 and 8.1 -> 9.3 GB/s at 64 bytes, 6.8 -> 9.8 at 65, 8.1 ->
// 10.9 at 100, 10.8 -> 12.4 at 256 and 12.4 -> 12.7 at 512. The wider
// kernels have two or four chains and measured slower so (avx512_gfni
// 38.6 -> 21.4 at 64 bytes, vpclmul_avx512 35.4 -> 30.4) or mixed when
// the register was instead multiplied once over the next chunk, folded
// apart (vpclmul_avx512 +7 % at 64 bytes, -3 % at 100, -7 % at 512;
// avx2_gfni -6 % at 64, +6 % at 100; 15 rounds): they carry the
// accumulator.
// The 512-bit kernel with bit matrices carries its two accumulators a whole
// chunk at a time (ChunkCarry::kAccumulatorOverChunk): side by side with
// block by block, 3 % faster at 64-byte chunks, 7 % at 65, 12 % at 100; the
// other wide kernels, with four accumulators or the multiplier busy with
// the reduction, measured the same or up to 10 % slower that way.
// Reducing the 128-bit lanes by look-ups (slicing by 16) on the integer
// side instead, for all eight streams or for four, measured slower or no
// faster than the multiplier there; compiling the 128-bit kernel for
// AVX2's or AVX-512's encodings of the same instructions measured within
// the noise of the SSE one (8 %), which those rows share.
//
// The correction, eight streams of 256 rows with the constants of one
// factor (as a scan has them), G registers/s: by bit matrices 3.9 at 256
// bits and 8.0 at 512; the rows without GFNI look up nibbles instead, at
// the widest width they have, 4.4 at 512 bits, 2.7 at 256 and 1.6 at 128;
// scalar look-ups, which those rows used before, 0.9. Most of what a call
// costs beyond its rows is its constants: the factor's powers and the
// first rows by multiplication, the matrices or tables built once per
// factor (per_factor_memo, factor_powers below). With those, the 512-bit
// bit matrices went from 4.8 to 8.0 and the 512-bit look-ups from 3.6 to
// 4.4, and the scan alone at chunks of 0x40 and 0x41 ran 3 to 4 % faster
// at avx512_gfni and 4 to 6 % at vpclmul_avx512.
#include "x86/chunk_ends.hpp"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "fold_core.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::apply_plane_matrices;
using x86::ChunkCarry;
using x86::ChunkLanes128;
using x86::ChunkLanes256;
using x86::ChunkLanes512;
using x86::kPlanesToRow;
using x86::kRowToPlanes;
using x86::load_table;
using x86::multiplication_plane_matrices;
using x86::multiply;
using x86::PlaneMatrices;
using x86::reduce128;
using x86::ReduceByMultiplication;

// Eight registers (32-bit elements) times `factor`, which is stored one bit
// up in the low 64 bits of each lane (as x86::multiply has it): the
// even elements' products in one vector, the odd ones' in another, then
// back in order.
TAILSEEK_TARGET_AVX512 inline __m256i multiply_eight(__m256i registers, __m512i factor) {
  const __m512i wide = _mm512_cvtepu32_epi64(registers);  // element i in 64-bit element i
  __m512i even = _mm512_clmulepi64_epi128(wide, factor, 0x00);
  __m512i odd = _mm512_clmulepi64_epi128(wide, factor, 0x01);
  x86::barrett_reduce_lanes<ChunkLanes512>(even);
  x86::barrett_reduce_lanes<ChunkLanes512>(odd);
  const __m512i in_order = _mm512_setr_epi32(1, 17, 5, 21, 9, 25, 13, 29, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm512_castsi512_si256(_mm512_permutex2var_epi32(even, in_order, odd));
}

// Row `row` of the registers xored with `shifted`; whether any came out zero.
TAILSEEK_TARGET_AVX512 inline __mmask8 add_to_row(std::uint32_t* registers, std::size_t row,
                                                  __m256i shifted) {
  auto* p = reinterpret_cast<__m256i*>(registers + row * kChunkEndStreams);
  const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(p), shifted);
  _mm256_storeu_si256(p, sum);
  return _mm256_testn_epi32_mask(sum, sum);
}

// --- The same reduction as bit matrices (GFNI) ------------------------------
//
// reduce128 is linear: byte i of the register is the xor over j of A_ij
// times byte j of the lane, each A_ij an 8x8 bit matrix, exactly what
// GF2P8AFFINEQB applies (see x86/byte_planes.hpp). Eight streams' lanes
// are turned into sixteen byte planes (plane j: byte j of every stream),
// each output byte is two affine transforms of eight planes, and the eight
// products are xored together. No carry-less multiplication, which the
// chunk ends would otherwise need as many of as half the folding itself.

// A_ij in GF2P8AFFINEQB's layout, at [i * 16 + j]: built once from
// reduce128 of every bit of a lane, so they say exactly what it does.
TAILSEEK_TARGET_PCLMUL const std::array<std::uint64_t, 64>& reduction_matrices() {
  static const std::array<std::uint64_t, 64> matrices = [] {
    std::array<std::uint64_t, 64> built{};
    for (std::size_t j = 0; j < 16; ++j) {
      for (std::size_t b = 0; b < 8; ++b) {
        std::array<std::uint8_t, 16> lane{};
        lane[j] = static_cast<std::uint8_t>(1u << b);
        const std::uint32_t reg =
            reduce128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.data())));
        for (std::size_t i = 0; i < 4; ++i) {
          for (std::size_t r = 0; r < 8; ++r) {
            if ((reg >> (8 * i + r)) & 1)
              built[i * 16 + j] |= std::uint64_t{1} << (8 * (7 - r) + b);
          }
        }
      }
    }
    return built;
  }();
  return matrices;
}

// Plane j of streams 0-7 at byte 8j + s: byte j of stream s's lane, which is
// byte 16s + j of acc0 (streams 0-3) and acc1 (4-7) taken as one table.
constexpr std::array<std::uint8_t, 64> lane_planes(int first_plane) {
  std::array<std::uint8_t, 64> index{};
  for (int j = 0; j < 8; ++j) {
    for (int s = 0; s < 8; ++s)
      index[8 * j + s] = static_cast<std::uint8_t>(16 * s + first_plane + j);
  }
  return index;
}
inline constexpr auto kPlanes0To7 = lane_planes(0);
inline constexpr auto kPlanes8To15 = lane_planes(8);
// Byte i of stream s's register, at 4s + i, from where the sums leave them:
// output bytes 0 and 1 in the first lane, 2 and 3 in the third.
inline constexpr auto kRegistersInOrder = [] {
  std::array<std::uint8_t, 64> index{};
  constexpr std::array<std::uint8_t, 4> kOutput = {0, 8, 32, 40};
  for (std::size_t s = 0; s < 8; ++s) {
    for (std::size_t i = 0; i < 4; ++i)
      index[4 * s + i] = static_cast<std::uint8_t>(kOutput[i] + s);
  }
  return index;
}();

// Output byte i of all eight streams' registers, one per 64-bit lane of the
// result still to be summed: affine products of the planes with A_i0..A_i15.
TAILSEEK_TARGET_GFNI inline __m512i output_byte_terms(__m512i planes0to7, __m512i planes8to15,
                                                      const std::uint64_t* matrices_of_i) {
  return _mm512_xor_si512(
      _mm512_gf2p8affine_epi64_epi8(planes0to7, _mm512_loadu_si512(matrices_of_i), 0),
      _mm512_gf2p8affine_epi64_epi8(planes8to15, _mm512_loadu_si512(matrices_of_i + 8), 0));
}

// The registers of the eight streams whose accumulators are the lanes of
// acc0 and acc1: what reduce_lanes gives, by bit matrices.
TAILSEEK_TARGET_GFNI inline __m256i reduce_lanes_by_matrices(__m512i acc0, __m512i acc1) {
  const std::uint64_t* matrices = reduction_matrices().data();
  const __m512i planes0to7 = _mm512_permutex2var_epi8(acc0, load_table(kPlanes0To7), acc1);
  const __m512i planes8to15 = _mm512_permutex2var_epi8(acc0, load_table(kPlanes8To15), acc1);
  const __m512i y0 = output_byte_terms(planes0to7, planes8to15, matrices);
  const __m512i y1 = output_byte_terms(planes0to7, planes8to15, matrices + 16);
  const __m512i y2 = output_byte_terms(planes0to7, planes8to15, matrices + 32);
  const __m512i y3 = output_byte_terms(planes0to7, planes8to15, matrices + 48);
  // Sum each y's eight 64-bit terms: pairs within lanes, then lanes.
  const __m512i s01 =
      _mm512_xor_si512(_mm512_unpacklo_epi64(y0, y1), _mm512_unpackhi_epi64(y0, y1));
  const __m512i s23 =
      _mm512_xor_si512(_mm512_unpacklo_epi64(y2, y3), _mm512_unpackhi_epi64(y2, y3));
  const __m512i u =
      _mm512_xor_si512(_mm512_shuffle_i64x2(s01, s23, 0x44), _mm512_shuffle_i64x2(s01, s23, 0xEE));
  const __m512i sums = _mm512_xor_si512(u, _mm512_shuffle_i64x2(u, u, 0xB1));
  return _mm512_castsi512_si256(_mm512_permutexvar_epi8(load_table(kRegistersInOrder), sums));
}

struct ReduceByMatrices512 {
  TAILSEEK_TARGET_GFNI static void store_registers(std::uint32_t* out,
                                                   const __m512i (&acc)[ChunkLanes512::kVectors]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), reduce_lanes_by_matrices(acc[0], acc[1]));
  }
};

// --- The same at 256 bits (AVX2 and GFNI's VEX forms) -----------------------
//
// Without AVX-512 VBMI's byte permutations across the vector, the eight
// streams' lanes become byte planes by unpacking: bytes, then words, then
// dwords across the halves, so that each 64-bit lane holds one byte of all
// eight streams; sixteen affine transforms (the same matrices A_ij as at
// 512 bits) give the four output bytes' terms, summed as there: about 50
// instructions for eight streams in place of sixteen multiplications, 19
// against 15 GB/s at 64-byte chunks and 18 against 16 at 100 (Zen 5).

// Planes (64-bit lane i: byte i of registers 0-7) to registers (32-bit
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

TAILSEEK_TARGET_AVX2 inline __m256i load_table32(const std::array<std::uint8_t, 32>& table) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

TAILSEEK_TARGET_AVX2 inline __m256i planes_to_rows(__m256i planes) {
  const __m256i pairs = _mm256_shuffle_epi8(planes, load_table32(kInterleavePlanePairs));
  const __m256i swapped = _mm256_permute4x64_epi64(pairs, 0xD8);  // quarters 0, 2, 1, 3
  return _mm256_shuffle_epi8(swapped, load_table32(kWordsToRegisters));
}

TAILSEEK_TARGET_AVX2 inline __m256i rows_to_planes(__m256i rows) {
  const __m256i words = _mm256_shuffle_epi8(rows, load_table32(kRegistersToWords));
  const __m256i swapped = _mm256_permute4x64_epi64(words, 0xD8);
  return _mm256_shuffle_epi8(swapped, load_table32(kPlanePairsInterleaved));
}

// Output byte i of eight registers, 64-bit lane j holding the terms from
// planes j, 4 + j, 8 + j and 12 + j (planes[q], lane j: plane 4q + j):
// affine products with A_i0 .. A_i15.
TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI inline __m256i output_byte_terms_256(const __m256i (&planes)[4],
                                                                       const std::uint64_t* of_i) {
  const auto* a = reinterpret_cast<const __m256i*>(of_i);
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(planes[0], _mm256_loadu_si256(a), 0),
                       _mm256_gf2p8affine_epi64_epi8(planes[1], _mm256_loadu_si256(a + 1), 0)),
      _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(planes[2], _mm256_loadu_si256(a + 2), 0),
                       _mm256_gf2p8affine_epi64_epi8(planes[3], _mm256_loadu_si256(a + 3), 0)));
}

// The registers of the eight streams whose accumulators are the lanes of
// acc (stream s in lane s / 4 of acc[s % 4], as ChunkLanes256 has them).
TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI inline __m256i reduce_lanes_by_matrices_256(
    const __m256i (&acc)[ChunkLanes256::kVectors]) {
  const std::uint64_t* matrices = reduction_matrices().data();
  // Word w of each half: byte w of streams 0 and 1 (2 and 3) there.
  const __m256i bytes01_low = _mm256_unpacklo_epi8(acc[0], acc[1]);
  const __m256i bytes01_high = _mm256_unpackhi_epi8(acc[0], acc[1]);
  const __m256i bytes23_low = _mm256_unpacklo_epi8(acc[2], acc[3]);
  const __m256i bytes23_high = _mm256_unpackhi_epi8(acc[2], acc[3]);
  // Element j of each half: byte 4q + j of that half's four streams; then
  // the halves' elements paired, so 64-bit lane j holds plane 4q + j.
  const __m256i pair_halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i planes[4] = {
      _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(bytes01_low, bytes23_low), pair_halves),
      _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(bytes01_low, bytes23_low), pair_halves),
      _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(bytes01_high, bytes23_high), pair_halves),
      _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(bytes01_high, bytes23_high), pair_halves),
  };
  const __m256i y[4] = {
      output_byte_terms_256(planes, matrices), output_byte_terms_256(planes, matrices + 16),
      output_byte_terms_256(planes, matrices + 32), output_byte_terms_256(planes, matrices + 48)};
  // Each y's four lanes summed: pairs within halves, then the halves.
  const __m256i s01 =
      _mm256_xor_si256(_mm256_unpacklo_epi64(y[0], y[1]), _mm256_unpackhi_epi64(y[0], y[1]));
  const __m256i s23 =
      _mm256_xor_si256(_mm256_unpacklo_epi64(y[2], y[3]), _mm256_unpackhi_epi64(y[2], y[3]));
  const __m256i output_planes = _mm256_xor_si256(_mm256_permute2x128_si256(s01, s23, 0x20),
                                                 _mm256_permute2x128_si256(s01, s23, 0x31));
  return planes_to_rows(output_planes);
}

struct ReduceByMatrices256 {
  TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI static void store_registers(
      std::uint32_t* out, const __m256i (&acc)[ChunkLanes256::kVectors]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), reduce_lanes_by_matrices_256(acc));
  }
};

// --- The correction for the streams' starts ---------------------------------

TAILSEEK_TARGET_AVX512 inline __m512i factor_lanes(std::uint32_t factor) {
  const std::uint64_t one_bit_up = std::uint64_t{factor} << 1;
  return _mm512_broadcast_i32x4(_mm_cvtsi64_si128(static_cast<long long>(one_bit_up)));
}

// Two rows (sixteen registers) from `row` on xored with `shifted`; whether
// any came out zero.
TAILSEEK_TARGET_GFNI inline __mmask16 add_to_two_rows(std::uint32_t* registers, std::size_t row,
                                                      __m512i shifted) {
  std::uint32_t* p = registers + row * kChunkEndStreams;
  const __m512i sum = _mm512_xor_si512(_mm512_loadu_si512(p), shifted);
  _mm512_storeu_si512(p, sum);
  return _mm512_testn_epi32_mask(sum, sum);
}

// The four vectors of a multiplication's plane matrices at 256 bits: for
// input plane j, lane i holds A_ij.
TAILSEEK_TARGET_AVX2 inline __m256i load_plane_matrices_256(const std::array<std::uint64_t, 8>& m) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.data()));
}

// The map whose plane matrices are m applied to eight registers in planes:
// each plane broadcast across the vector, transformed lane by lane.
TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI inline __m256i apply_plane_matrices_256(__m256i planes,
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

// Row `row` of the registers xored with the registers in `planes`; zero
// gains a set element where a sum is zero.
TAILSEEK_TARGET_AVX2 inline void add_planes_to_row(std::uint32_t* registers, std::size_t row,
                                                   __m256i planes, __m256i& zero) {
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
TAILSEEK_TARGET_AVX2_SHUFFLES inline void add_planes_to_rows(std::uint32_t* registers,
                                                             std::size_t row, std::size_t rows,
                                                             const __m256i (&planes)[4],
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
TAILSEEK_TARGET_AVX512BW inline void add_planes_to_rows(std::uint32_t* registers, std::size_t row,
                                                        std::size_t rows,
                                                        const __m512i (&planes)[4], __m512i& zero) {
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
TAILSEEK_TARGET_AVX2_SHUFFLES inline bool any_set(const __m256i& v) {
  return _mm256_movemask_epi8(v) != 0;
}
TAILSEEK_TARGET_AVX512BW inline bool any_set(const __m512i& v) {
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
TAILSEEK_TARGET_PCLMUL inline std::array<std::uint32_t, kTop + 1> factor_powers(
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

TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN void chunk_end_registers_avx512(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes512, ReduceByMultiplication<ChunkLanes512>,
                           ChunkCarry::kAccumulatorBlockByBlock>(start_registers, streams, stride,
                                                                 chunks, out);
}

TAILSEEK_TARGET_GFNI TAILSEEK_FLATTEN void chunk_end_registers_avx512_gfni(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes512, ReduceByMatrices512, ChunkCarry::kAccumulatorOverChunk>(
      start_registers, streams, stride, chunks, out);
}

TAILSEEK_TARGET_AVX2 TAILSEEK_FLATTEN void chunk_end_registers_vpclmul_avx2(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes256, ReduceByMultiplication<ChunkLanes256>,
                           ChunkCarry::kAccumulatorBlockByBlock>(start_registers, streams, stride,
                                                                 chunks, out);
}

TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI TAILSEEK_FLATTEN void chunk_end_registers_avx2_gfni(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes256, ReduceByMatrices256,
                           ChunkCarry::kAccumulatorBlockByBlock>(start_registers, streams, stride,
                                                                 chunks, out);
}

TAILSEEK_TARGET_PCLMUL TAILSEEK_FLATTEN void chunk_end_registers_pclmul(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes128, ReduceByMultiplication<ChunkLanes128>,
                           ChunkCarry::kRegisterInFirstBlock>(start_registers, streams, stride,
                                                              chunks, out);
}

// Four chains of shifted starts (rows m and m + 1, m + 2 and m + 3, and so
// on), stepping in byte planes (two rows of eight to a vector) by the bit
// matrices of multiplication by factor^8: a chain waits on each step in
// turn, and four keep the affine transforms busy. Carry-less multiplication
// only for the first rows: the chunk-end kernel, which runs just before, is
// bound by it.
TAILSEEK_TARGET_GFNI TAILSEEK_FLATTEN bool add_shifted_starts_avx512_gfni(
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

// As add_shifted_starts_avx512_gfni at 256 bits: one row of eight registers
// to a vector, in byte planes (64-bit lane i: byte i of the eight), four
// chains each stepping by the bit matrices of multiplication by factor^4,
// every matrix applied to its plane broadcast across the vector.
TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI TAILSEEK_FLATTEN bool add_shifted_starts_avx2_gfni(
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

TAILSEEK_TARGET_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_pclmul(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<x86::NibblePlanes128>(start_registers, factor, chunks,
                                                             registers);
}

TAILSEEK_TARGET_AVX2_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_avx2(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<x86::NibblePlanes256>(start_registers, factor, chunks,
                                                             registers);
}

TAILSEEK_TARGET_AVX512_PCLMUL TAILSEEK_FLATTEN bool add_shifted_starts_avx512bw(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  return add_shifted_starts_by_nibbles<x86::NibblePlanes512>(start_registers, factor, chunks,
                                                             registers);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
