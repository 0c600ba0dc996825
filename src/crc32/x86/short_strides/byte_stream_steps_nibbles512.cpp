// The zero scan's short strides with AVX-512 BW but no GFNI (Intel's
// Skylake-SP and Cascade Lake): thirty-two streams in nibble planes, two
// planes to a 512-bit vector, the step's map F as sixteen-entry look-ups
// (VPSHUFB) of the nibbles, as GF(2^8) multiplication is done in erasure
// codes (Intel ISA-L, erasure_code/gf_vect_mul_avx512.asm).
//
// The registers are held in pairs of planes (x86/short_strides/plane_pairs.hpp); the
// look-up vectors hold, lane by lane, the tables of the output and input
// planes that meet there. A step: 2 half swaps, 12 operations for the
// nibbles, 16 look-ups and 8 xors (6 of them three-way), for 128 bytes.
//
// Today's figure, AMD EPYC (Zen 5), GCC 12 at -O3, over 1 MiB in cache:
// 16.3 to 17.1 GB/s; the scan at chunk 1 7.5 GB/s on avx512_pclmul, 12.6
// on vpclmul_avx512. VPSHUFB and the 128-bit shuffles share two pipes
// there, so every shuffle counts. The first test of a step asks for plane 3
// zero and plane 2 zero in the register or in register xor word, which
// random bytes meet once in 32768 steps of a stream (its branch foreseen):
// 17.37 GB/s, against 16.44 testing plane 3 alone. One set of streams: a
// second set runs faster here but not where this kernel is for
// (Skylake-SP, Cascade Lake: port 5 bound). Those processors were not at
// hand. What else was tried: docs/engines.md.

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/short_strides/plane_pairs.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::output_plane;
using x86::source_plane;

// [v][s][h]: lane l holds the table of output plane output_plane(v, l) and
// input plane source_plane(s, l), nibble half h.
using LaneTables = std::array<std::array<std::array<std::array<std::uint8_t, 64>, 2>, 4>, 2>;
inline constexpr LaneTables kTables = [] {
  LaneTables tables{};
  for (std::size_t v = 0; v < 2; ++v) {
    for (std::size_t s = 0; s < 4; ++s) {
      for (std::size_t h = 0; h < 2; ++h) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
          for (std::size_t n = 0; n < 16; ++n) {
            tables[v][s][h][16 * lane + n] =
                x86::kStepNibbles<>[output_plane(v, lane)][source_plane(s, lane)][h][n];
          }
        }
      }
    }
  }
  return tables;
}();

struct Avx512NibblePairs : x86::PlanePairs512 {
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;

  TAILSEEK_TARGET_AVX512 static void feed_step(Registers& regs, const Registers& word) {
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    Registers fed{};
    xor_(fed, regs, word);
    __m512i sources[4];
    x86::plane_pair_sources(fed.pair[0], fed.pair[1], sources);
    __m512i nibbles[4][2];
    for (std::size_t s = 0; s < 4; ++s) {
      nibbles[s][0] = _mm512_and_si512(sources[s], low_nibble);
      nibbles[s][1] = _mm512_and_si512(_mm512_srli_epi16(sources[s], 4), low_nibble);
    }
    for (std::size_t v = 0; v < 2; ++v) {
      __m512i looked_up[8];
      for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t h = 0; h < 2; ++h) {
          looked_up[2 * s + h] =
              _mm512_shuffle_epi8(x86::load_table(kTables[v][s][h]), nibbles[s][h]);
        }
      }
      // 0x96: a ^ b ^ c.
      const __m512i a = _mm512_ternarylogic_epi64(looked_up[0], looked_up[1], looked_up[2], 0x96);
      const __m512i b = _mm512_ternarylogic_epi64(looked_up[3], looked_up[4], looked_up[5], 0x96);
      const __m512i c = _mm512_xor_si512(looked_up[6], looked_up[7]);
      regs.pair[v] = _mm512_ternarylogic_epi64(a, b, c, 0x96);
    }
  }
};

}  // namespace

TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN std::size_t byte_stream_steps_nibbles512(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx512NibblePairs>(registers, data, steps);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
