// The zero scan's short strides with AVX-512 BW but no GFNI (Intel's
// Skylake-SP and Cascade Lake): sets of sixteen streams in nibble planes, all four
// in one 512-bit vector (a 128-bit lane per plane), the step's map F as
// sixteen-entry look-ups (VPSHUFB) of the nibbles, as GF(2^8)
// multiplication is done in erasure codes (Intel ISA-L,
// erasure_code/gf_vect_mul_avx512.asm).
//
// Output lane i needs every input plane in its own lane: the vector rotated
// by t lanes (t = 0..3) brings plane i + t there, and the look-up vectors
// hold for lane i the tables of (i, i + t). A step: 3 lane rotations, 12
// operations for the nibbles, 8 look-ups and 4 three-way xors, for 64 bytes.
//
// Data comes 16 bytes per stream at a time, four streams to a vector; two
// rounds of interleaving within the lanes gather each step's dwords, a byte
// shuffle within the lanes makes planes of them and a dword permutation
// across the lanes puts each plane in its lane.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// 8.8 GB/s; the scan at chunk 1 2.2 times as fast as with the table-driven
// streams. (The processors it is for were not at hand.) Two sets side by
// side (x86/stream_planes.hpp) in place of one: 9.3 -> 12.3 GB/s, the scan
// at chunk 1 on the avx512_pclmul engine 5.4 -> 6.0.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/stream_planes.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::kStepNibbles;

// [2t + h]: lane i holds the table of output byte i, input byte i + t.
using LaneTables = std::array<std::array<std::uint8_t, 64>, 8>;
inline constexpr LaneTables kTables = [] {
  LaneTables tables{};
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t n = 0; n < 16; ++n) {
          tables[2 * t + h][16 * i + n] = kStepNibbles<>[i][(i + t) % 4][h][n];
        }
      }
    }
  }
  return tables;
}();

// The loading: vector m, lane l holds row 4m + l, which after the rounds
// (dword 4l + m of each step's vector, planes made within the lane, then
// dword 4l + m of lane j) lands at byte 4l + m of plane j; so row 4m + l
// is loaded from stream 4l + m.
constexpr std::size_t stream_of_row(std::size_t row) { return 4 * (row % 4) + row / 4; }

// Within each lane of four dwords (four streams, bytes 0-3 of each), byte
// 4j + s takes byte j of dword s: the lane's planes.
inline constexpr std::array<std::uint8_t, 64> kPlanesInLanes = [] {
  std::array<std::uint8_t, 64> index{};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t s = 0; s < 4; ++s) {
        index[16 * lane + 4 * j + s] = static_cast<std::uint8_t>(4 * s + j);
      }
    }
  }
  return index;
}();
// Dword 4j + l takes dword 4l + j: plane j of every lane into lane j.
inline constexpr std::array<std::uint32_t, 16> kLanesToPlanes = [] {
  std::array<std::uint32_t, 16> index{};
  for (std::uint32_t j = 0; j < 4; ++j) {
    for (std::uint32_t l = 0; l < 4; ++l) index[4 * j + l] = 4 * l + j;
  }
  return index;
}();

struct Avx512Nibbles {
  static constexpr std::size_t kStreams = x86::kPlaneStreams;
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;
  using Registers = __m512i;  // [plane 0 | plane 1 | plane 2 | plane 3]
  using Words = __m512i[4];

  TAILSEEK_TARGET_AVX512BW static void load_registers(Registers& regs,
                                                      const std::uint32_t* registers) {
    regs = x86::load_table(x86::registers_to_planes<1>(registers)[0]);
  }
  TAILSEEK_TARGET_AVX512BW static void store_registers(const Registers& regs,
                                                       std::uint32_t* registers) {
    x86::Planes<1> planes{};
    _mm512_storeu_si512(planes[0].data(), regs);
    x86::planes_to_registers(planes, registers);
  }

  // Stream stream_of_row(4m + l) from `offset` in lane l of rows[m].
  TAILSEEK_TARGET_AVX512BW static void load_words(Words& words, const std::byte* const* data,
                                                  std::size_t offset) {
    __m512i rows[4];
    for (std::size_t m = 0; m < 4; ++m) {
      const auto row = [&](std::size_t l) { return data[stream_of_row(4 * m + l)] + offset; };
      rows[m] = x86::load_four_streams(row(0), row(1), row(2), row(3));
    }
    // Dword k of the four rows of each lane position, side by side.
    const __m512i r01_low = _mm512_unpacklo_epi32(rows[0], rows[1]);
    const __m512i r01_high = _mm512_unpackhi_epi32(rows[0], rows[1]);
    const __m512i r23_low = _mm512_unpacklo_epi32(rows[2], rows[3]);
    const __m512i r23_high = _mm512_unpackhi_epi32(rows[2], rows[3]);
    const __m512i steps[4] = {
        _mm512_unpacklo_epi64(r01_low, r23_low), _mm512_unpackhi_epi64(r01_low, r23_low),
        _mm512_unpacklo_epi64(r01_high, r23_high), _mm512_unpackhi_epi64(r01_high, r23_high)};
    const __m512i in_lanes = x86::load_table(kPlanesInLanes);
    const __m512i to_planes = x86::load_table(kLanesToPlanes);
    for (std::size_t k = 0; k < 4; ++k) {
      words[k] = _mm512_permutexvar_epi32(to_planes, _mm512_shuffle_epi8(steps[k], in_lanes));
    }
  }

  TAILSEEK_TARGET_AVX512BW static bool zero_within_step(const Registers& regs,
                                                        const Registers& word) {
    constexpr __mmask64 kPlane3 = 0xFFFF000000000000u;
    if (_mm512_mask_testn_epi8_mask(kPlane3, regs, regs) == 0) return false;
    const std::uint64_t reg_zero = _mm512_testn_epi8_mask(regs, regs);
    const __m512i fed = _mm512_xor_si512(regs, word);
    const std::uint64_t fed_zero = _mm512_testn_epi8_mask(fed, fed);
    const auto plane = [](std::uint64_t mask, int j) { return (mask >> (16 * j)) & 0xFFFF; };
    return x86::becomes_zero_within_step(plane(reg_zero, 0), plane(reg_zero, 1), plane(reg_zero, 2),
                                         plane(reg_zero, 3), plane(fed_zero, 0), plane(fed_zero, 1),
                                         plane(fed_zero, 2));
  }

  TAILSEEK_TARGET_AVX512BW static void feed_step(Registers& regs, const Registers& word) {
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i x = _mm512_xor_si512(regs, word);
    // Lane i of rotation t holds plane i + t.
    const __m512i rotated[4] = {x, _mm512_shuffle_i32x4(x, x, 0x39),
                                _mm512_shuffle_i32x4(x, x, 0x4E), _mm512_shuffle_i32x4(x, x, 0x93)};
    __m512i looked_up[8];
    for (std::size_t t = 0; t < 4; ++t) {
      const __m512i low = _mm512_and_si512(rotated[t], low_nibble);
      const __m512i high = _mm512_and_si512(_mm512_srli_epi16(rotated[t], 4), low_nibble);
      looked_up[2 * t] = _mm512_shuffle_epi8(x86::load_table(kTables[2 * t]), low);
      looked_up[2 * t + 1] = _mm512_shuffle_epi8(x86::load_table(kTables[2 * t + 1]), high);
    }
    // 0x96: a ^ b ^ c.
    const __m512i a = _mm512_ternarylogic_epi64(looked_up[0], looked_up[1], looked_up[2], 0x96);
    const __m512i b = _mm512_ternarylogic_epi64(looked_up[3], looked_up[4], looked_up[5], 0x96);
    const __m512i c = _mm512_xor_si512(looked_up[6], looked_up[7]);
    regs = _mm512_ternarylogic_epi64(a, b, c, 0x96);
  }
};

}  // namespace

TAILSEEK_TARGET_AVX512BW TAILSEEK_FLATTEN std::size_t nibble_plane_steps_avx512bw(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx512Nibbles>(registers, data, steps);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
