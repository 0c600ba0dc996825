// The long strides' chunk-end kernels (Crc32ChunkEndRegisters,
// engines.hpp): the core of x86/long_strides/chunk_ends.hpp at each width,
// with the reduction at each chunk end by carry-less multiplication
// (ReduceByMultiplication, any width) or, where GFNI is there, by bit
// matrices (ReduceByMatrices512, ReduceByMatrices256 below).
//
//   kernel                         lanes             reduction      carry
//   chunk_end_registers_gfni512    two ZMM           bit matrices   over chunk
//   chunk_end_registers_clmul512   two ZMM           3 multiplies   block by block
//   chunk_end_registers_gfni256    four YMM          bit matrices   block by block
//   chunk_end_registers_clmul256   four YMM          3 multiplies   block by block
//   chunk_end_registers_clmul128   eight XMM         3 multiplies   register in
//                                                                   first block
//
// Cost per chunk and stream: two multiplications per 16-byte block folded
// (three for a partial block of more than 8 bytes, two up to 8), and three
// for the reduction (a fold to 96 bits, then Barrett's step with a 64-bit
// quotient), or none with GFNI. The carry-less multiplier bounds every
// kernel; on an AMD EPYC (Zen 5) it retires about the same number of
// multiplications per second at 128, 256 and 512 bits, so the wider lanes
// do proportionally more. Today's figures there (eight streams of 256
// chunks in cache, the long-stride kernels' benchmark, GCC 12, one run),
// GB/s at 64-byte / 100-byte / 512-byte chunks:
//   gfni512 39 / 40 / 46    clmul512 36 / 38 / 47
//   gfni256 22 / 21 / 24    clmul256 18 / 20 / 24    clmul128 11 / 11 / 13
// Each kernel's carry is the one that measured fastest for it (beside its
// definition below); what was tried and not taken is in docs/engines.md.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "fold_core.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/long_strides/chunk_ends.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::ChunkCarry;
using x86::ChunkLanes128;
using x86::ChunkLanes256;
using x86::ChunkLanes512;
using x86::load_table;
using x86::planes_to_rows;
using x86::reduce128;
using x86::ReduceByMultiplication;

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
TAILSEEK_TARGET_PCLMUL_SSE41 const std::array<std::uint64_t, 64>& reduction_matrices() {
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

// Output byte i of all eight streams' registers, one per qword of the
// result still to be summed: affine products of the planes with A_i0..A_i15.
TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL inline __m512i output_byte_terms(
    __m512i planes0to7, __m512i planes8to15, const std::uint64_t* matrices_of_i) {
  return _mm512_xor_si512(
      _mm512_gf2p8affine_epi64_epi8(planes0to7, _mm512_loadu_si512(matrices_of_i), 0),
      _mm512_gf2p8affine_epi64_epi8(planes8to15, _mm512_loadu_si512(matrices_of_i + 8), 0));
}

// The registers of the eight streams whose accumulators are the lanes of
// acc0 and acc1: what reduce_lanes gives, by bit matrices.
TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL inline __m256i reduce_lanes_by_matrices(__m512i acc0,
                                                                                 __m512i acc1) {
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
  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void store_registers(
      std::uint32_t* out, const __m512i (&acc)[ChunkLanes512::kVectors]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), reduce_lanes_by_matrices(acc[0], acc[1]));
  }
};

// --- The same at 256 bits (AVX2 and GFNI's VEX forms) -----------------------
//
// Without AVX-512 VBMI's byte permutations across the vector, the eight
// streams' lanes become byte planes by unpacking: bytes, then words, then
// dwords across the halves, so that each qword holds one byte of all
// eight streams; sixteen affine transforms (the same matrices A_ij as at
// 512 bits) give the four output bytes' terms, summed as there: about 50
// instructions for eight streams in place of sixteen multiplications, 19
// against 15 GB/s at 64-byte chunks and 18 against 16 at 100 (Zen 5).

// Output byte i of eight registers, qword j holding the terms from
// planes j, 4 + j, 8 + j and 12 + j (planes[q], qword j: plane 4q + j):
// affine products with A_i0 .. A_i15.
TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL inline __m256i output_byte_terms_256(const __m256i (&planes)[4],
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
TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL inline __m256i reduce_lanes_by_matrices_256(
    const __m256i (&acc)[ChunkLanes256::kVectors]) {
  const std::uint64_t* matrices = reduction_matrices().data();
  // Word w of each half: byte w of streams 0 and 1 (2 and 3) there.
  const __m256i bytes01_low = _mm256_unpacklo_epi8(acc[0], acc[1]);
  const __m256i bytes01_high = _mm256_unpackhi_epi8(acc[0], acc[1]);
  const __m256i bytes23_low = _mm256_unpacklo_epi8(acc[2], acc[3]);
  const __m256i bytes23_high = _mm256_unpackhi_epi8(acc[2], acc[3]);
  // Element j of each half: byte 4q + j of that half's four streams; then
  // the halves' elements paired, so qword j holds plane 4q + j.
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
  TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL static void store_registers(
      std::uint32_t* out, const __m256i (&acc)[ChunkLanes256::kVectors]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), reduce_lanes_by_matrices_256(acc));
  }
};

}  // namespace

// Block by block: the register carried instead put the reduction on the
// chain (35.4 -> 30.4 GB/s at 64-byte chunks).
TAILSEEK_TARGET_AVX512_VPCLMUL TAILSEEK_FLATTEN void chunk_end_registers_clmul512(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes512, ReduceByMultiplication<ChunkLanes512>,
                           ChunkCarry::kAccumulatorBlockByBlock>(start_registers, streams, stride,
                                                                 chunks, out);
}

// Over the chunk: two accumulators, each a whole chunk deep, 3 % faster
// than block by block at 64-byte chunks, 7 % at 65, 12 % at 100.
TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL TAILSEEK_FLATTEN void chunk_end_registers_gfni512(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes512, ReduceByMatrices512, ChunkCarry::kAccumulatorOverChunk>(
      start_registers, streams, stride, chunks, out);
}

// Block by block, as clmul512: four accumulators gain nothing over the
// chunk, and the multiplier is busy with the reduction.
TAILSEEK_TARGET_AVX2_VPCLMUL TAILSEEK_FLATTEN void chunk_end_registers_clmul256(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes256, ReduceByMultiplication<ChunkLanes256>,
                           ChunkCarry::kAccumulatorBlockByBlock>(start_registers, streams, stride,
                                                                 chunks, out);
}

// Block by block: over the chunk measured -6 % at 64-byte chunks, +6 %
// at 100.
TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL TAILSEEK_FLATTEN void chunk_end_registers_gfni256(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes256, ReduceByMatrices256,
                           ChunkCarry::kAccumulatorBlockByBlock>(start_registers, streams, stride,
                                                                 chunks, out);
}

// The register in the next chunk's first block: eight chains, one per
// vector, and that block needs no multiplication (9 a 64-byte chunk where
// carrying the accumulator took 11): 8.0 -> 10.9 GB/s at 64 bytes.
TAILSEEK_TARGET_PCLMUL_SSE41 TAILSEEK_FLATTEN void chunk_end_registers_clmul128(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  x86::chunk_end_registers<ChunkLanes128, ReduceByMultiplication<ChunkLanes128>,
                           ChunkCarry::kRegisterInFirstBlock>(start_registers, streams, stride,
                                                              chunks, out);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END