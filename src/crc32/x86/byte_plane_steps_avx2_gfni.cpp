// The zero scan's short strides with AVX2 and GFNI but no AVX-512 (Intel
// Core from the 12th generation): sets of sixteen streams in byte planes, the
// step's map F applied by Galois-field affine transforms (VEX-encoded
// GF2P8AFFINEQB on 256 bits), as in x86/byte_planes.hpp with each 256-bit
// half of that layout in a vector of its own: vector g holds byte j of
// registers 8g .. 8g + 7 in qword j.
//
// GF2P8AFFINEQB applies one matrix per qword, so output qword i needs each
// input plane j in its place: unpacking the qwords within the lanes gives
// [0 0 | 2 2] and [1 1 | 3 3], permuting across them [2 2 | 0 0] and
// [3 3 | 1 1]; the four transforms by the matching matrices, xored, give the
// step. A step: 2 unpacks, 2 permutes, 4 affine transforms and 3 xors per
// half, for 32 bytes.
//
// Data comes by load_columns below: after three rounds of interleaving,
// each lane holds two planes of one step for eight streams, and a lane
// permutation joins the halves.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// 11.6 GB/s, where the 512-bit kernel gave 16.5 in the same run; the scan
// at chunk 1 2.8 times as fast as with the table-driven streams. Two sets
// side by side (x86/stream_planes.hpp) in place of one: 12.2 -> 14.6 GB/s.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/byte_plane_spreads.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/stream_planes.hpp"

namespace tailseek {
namespace {

// Row r is the 16 bytes of stream r from `offset`, column c their byte c
// (byte c % 4 of step c / 4). Rows r and r + 8 go to the low and high lanes
// of one vector; three rounds of interleaving within the lanes (bytes, then
// words, then dwords of rows 2q and 2q + 1, of quads 0-3 and 4-7, of 0-3
// and 4-7 again) leave in `first[c]` columns 4c and 4c + 1 and in
// `second[c]` columns 4c + 2 and 4c + 3, each as a qword of rows 0-7 in the
// low lane and one of rows 8-15 in the high: the 16x16 byte transposition
// of Hacker's Delight (2nd ed., 7-3) by unpacks, less its last round.
TAILSEEK_TARGET_AVX2_SHUFFLES inline void load_columns(const std::byte* const* data,
                                                       std::size_t offset, __m256i (&first)[4],
                                                       __m256i (&second)[4]) {
  __m256i rows[8];
  for (std::size_t r = 0; r < 8; ++r) {
    rows[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(data[r + 8] + offset),
                                  reinterpret_cast<const __m128i*>(data[r] + offset));
  }
  // Bytes 0-7 and 8-15 of rows 2q, 2q + 1, interleaved.
  __m256i pairs[8];
  for (std::size_t q = 0; q < 4; ++q) {
    pairs[q] = _mm256_unpacklo_epi8(rows[2 * q], rows[2 * q + 1]);
    pairs[4 + q] = _mm256_unpackhi_epi8(rows[2 * q], rows[2 * q + 1]);
  }
  // Columns 4c .. 4c + 3 of rows 0-3 (index c) and 4-7 (4 + c).
  __m256i quads[8];
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t g = 0; g < 2; ++g) {
      const __m256i a = pairs[4 * g + 2 * half];
      const __m256i b = pairs[4 * g + 2 * half + 1];
      quads[4 * half + 2 * g] = _mm256_unpacklo_epi16(a, b);
      quads[4 * half + 2 * g + 1] = _mm256_unpackhi_epi16(a, b);
    }
  }
  for (std::size_t c = 0; c < 4; ++c) {
    first[c] = _mm256_unpacklo_epi32(quads[c], quads[4 + c]);
    second[c] = _mm256_unpackhi_epi32(quads[c], quads[4 + c]);
  }
}

// The spread matrices of one step for a 256-bit half (both halves of
// x86::kStepOnce are alike).
using HalfMatrices = std::array<std::array<std::uint64_t, 4>, 4>;
inline constexpr HalfMatrices kStepOnceHalf = [] {
  HalfMatrices half{};
  for (std::size_t m = 0; m < 4; ++m) {
    for (std::size_t i = 0; i < 4; ++i) half[m][i] = x86::kStepOnce[m][i];
  }
  return half;
}();

struct Avx2Gfni {
  static constexpr std::size_t kStreams = x86::kPlaneStreams;
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;
  struct Registers {
    __m256i half[2];
  };
  using Words = Registers[4];

  // The registers in byte planes (x86/byte_planes.hpp), a 256-bit half in
  // each vector.
  using Halves = std::array<std::array<std::uint8_t, 32>, 2>;

  TAILSEEK_TARGET_AVX2_GFNI static void load_registers(Registers& regs,
                                                       const std::uint32_t* registers) {
    Halves planes{};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(registers);
    for (std::size_t b = 0; b < 64; ++b) planes[b / 32][b % 32] = bytes[x86::kRowToPlanes[b]];
    regs = {{x86::load_table(planes[0]), x86::load_table(planes[1])}};
  }
  TAILSEEK_TARGET_AVX2_GFNI static void store_registers(const Registers& regs,
                                                        std::uint32_t* registers) {
    Halves planes{};
    for (std::size_t g = 0; g < 2; ++g) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[g].data()), regs.half[g]);
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(registers);
    for (std::size_t b = 0; b < 64; ++b) bytes[x86::kRowToPlanes[b]] = planes[b / 32][b % 32];
  }

  // Planes 0 and 1 of step c, then 2 and 3, for streams 0-7 in the low
  // lanes and 8-15 in the high: the halves are their low and high lanes.
  TAILSEEK_TARGET_AVX2_GFNI static void load_words(Words& words, const std::byte* const* data,
                                                   std::size_t offset) {
    __m256i first[4], second[4];
    load_columns(data, offset, first, second);
    for (std::size_t c = 0; c < 4; ++c) {
      words[c].half[0] = _mm256_permute2x128_si256(first[c], second[c], 0x20);
      words[c].half[1] = _mm256_permute2x128_si256(first[c], second[c], 0x31);
    }
  }

  TAILSEEK_TARGET_AVX2_GFNI static std::uint32_t zero_bytes(__m256i v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }
  // Bit 32g + b where byte b of half g is zero.
  TAILSEEK_TARGET_AVX2_GFNI static std::uint64_t zero_bytes(const Registers& v) {
    return zero_bytes(v.half[0]) | (std::uint64_t{zero_bytes(v.half[1])} << 32);
  }

  TAILSEEK_TARGET_AVX2_GFNI static Registers xor_halves(const Registers& a, const Registers& b) {
    return {{_mm256_xor_si256(a.half[0], b.half[0]), _mm256_xor_si256(a.half[1], b.half[1])}};
  }

  // The map given by `matrices` (one half of x86/byte_plane_spreads.hpp's)
  // of the planes of one half, spread.
  TAILSEEK_TARGET_AVX2_GFNI static __m256i apply(const __m256i (&spreads)[4],
                                                 const HalfMatrices& matrices) {
    __m256i terms[4];
    for (std::size_t m = 0; m < 4; ++m) {
      terms[m] = _mm256_gf2p8affine_epi64_epi8(spreads[m], x86::load_table(matrices[m]), 0);
    }
    return _mm256_xor_si256(_mm256_xor_si256(terms[0], terms[1]),
                            _mm256_xor_si256(terms[2], terms[3]));
  }
  TAILSEEK_TARGET_AVX2_GFNI static void spread(__m256i planes, __m256i (&spreads)[4]) {
    spreads[0] = _mm256_unpacklo_epi64(planes, planes);
    spreads[1] = _mm256_unpackhi_epi64(planes, planes);
    spreads[2] = _mm256_permute4x64_epi64(planes, 0x0A);
    spreads[3] = _mm256_permute4x64_epi64(planes, 0x5F);
  }

  TAILSEEK_TARGET_AVX2_GFNI static void feed_step(Registers& regs, const Registers& word) {
    for (std::size_t g = 0; g < 2; ++g) {
      __m256i spreads[4];
      spread(_mm256_xor_si256(regs.half[g], word.half[g]), spreads);
      regs.half[g] = apply(spreads, kStepOnceHalf);
    }
  }

  // Only where plane 3 has a zero byte (a register below 2^24) is the exact
  // answer worked out: two steps to a link of the chain, as at 512 bits,
  // need twice the sixteen registers' worth of matrices and spreads, and
  // measured 30 % slower on an AMD EPYC (Zen 5) than this, one at a time
  // with the cheaper test.
  TAILSEEK_TARGET_AVX2_GFNI static bool zero_within_step(const Registers& regs,
                                                         const Registers& word) {
    const std::uint64_t reg_zero = zero_bytes(regs);
    if (x86::plane_bits(reg_zero, 3) == 0) return false;
    return x86::becomes_zero_in_planes(reg_zero, zero_bytes(xor_halves(regs, word)));
  }
};

}  // namespace

TAILSEEK_TARGET_AVX2_GFNI TAILSEEK_FLATTEN std::size_t byte_plane_steps_avx2_gfni(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx2Gfni>(registers, data, steps);
}

}  // namespace tailseek
