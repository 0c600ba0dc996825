// The zero scan's short strides with AVX-512 BW but no GFNI (Intel's
// Skylake-SP and Cascade Lake): thirty-two streams in nibble planes, two
// planes to a 512-bit vector, the step's map F as sixteen-entry look-ups
// (VPSHUFB) of the nibbles, as GF(2^8) multiplication is done in erasure
// codes (Intel ISA-L, erasure_code/gf_vect_mul_avx512.asm).
//
// A plane is 256 bits: byte s of its low lane is byte j of register s, of
// its high lane byte j of register s + 16 (as in the AVX2 kernel). The
// registers are two vectors, [plane 0 | plane 1] and [plane 2 | plane 3].
// Output plane i needs every input plane j in its own lanes: each vector
// and the same with its halves swapped bring plane j under plane i for
// every pair (i, j), and the look-up vectors hold, lane by lane, the
// tables of the pair that meets there. A step: 2 half swaps, 12 operations
// for the nibbles, 16 look-ups and 8 xors (6 of them three-way), for 128
// bytes.
//
// Data comes 32 bytes per stream at a time, eight steps, streams s and
// s + 16 to a row: the 16x16 byte transposition (x86::transpose_rows)
// leaves column c holding byte c of the first 16 bytes and of the next 16,
// and one 128-bit shuffle of two columns makes each step's vector of two
// planes.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache,
// against the form before it (sixteen streams in one vector, a 128-bit lane
// per plane, 3 lane rotations a step, two sets side by side), 7 alternating
// rounds: 13.5 -> 16.3 GB/s; the scan at chunk 1 on the avx512_pclmul
// engine 6.81 -> 7.50, on vpclmul_avx512 10.73 -> 12.62. In the trials
// before (one run, 7 rounds): the old form 13.95, groups of four steps
// (transposed at 256 bits as in the AVX2 kernel, the planes joined after)
// 15.66, these groups of eight 17.08, and with no test for zero at all 18.47. VPSHUFB
// and the 128-bit shuffles share two pipes there, so every shuffle counts.
// The first test of a step asks for plane 3 zero and plane 2 zero in the
// register or in register xor word, which random bytes meet once in 32768
// steps of a stream; on plane 3 alone, zero in one step in eight of
// thirty-two streams, its branch is mostly missed: 16.44 against 17.37 GB/s
// (two runs of 5 rounds). The processors it is for were not at hand.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/stream_planes.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

// The plane in lane l of look-up source s: the first vector (s = 0) as it
// is, then with its halves swapped, then the second vector as it is and
// swapped; lanes 0 and 1 are a vector's first plane, 2 and 3 its second.
constexpr std::size_t source_plane(std::size_t s, std::size_t lane) {
  return 2 * (s / 2) + ((s % 2) ^ (lane / 2));
}
// The output plane in lane l of vector v.
constexpr std::size_t output_plane(std::size_t v, std::size_t lane) { return 2 * v + lane / 2; }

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
// Every (output, input) pair of planes meets once in each vector's lanes.
static_assert(
    [] {
      for (std::size_t v = 0; v < 2; ++v) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
          unsigned seen = 0;
          for (std::size_t s = 0; s < 4; ++s) seen |= 1u << source_plane(s, lane);
          if (seen != 0xF) return false;
        }
      }
      return true;
    }(),
    "each lane sees all four input planes");

struct Avx512NibblePairs {
  static constexpr std::size_t kStreams = 2 * x86::kPlaneStreams;
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;
  static constexpr std::size_t kGroupSteps = 8;
  struct Registers {
    __m512i pair[2];  // [plane 0 | plane 1], [plane 2 | plane 3]
  };
  using Words = Registers[kGroupSteps];

  TAILSEEK_TARGET_AVX512BW static __m512i join(__m256i low, __m256i high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }

  TAILSEEK_TARGET_AVX512BW static void load_registers(Registers& regs,
                                                      const std::uint32_t* registers) {
    __m256i planes[4];
    x86::load_planes<x86::NibblePlanes256>(planes, registers);
    regs.pair[0] = join(planes[0], planes[1]);
    regs.pair[1] = join(planes[2], planes[3]);
  }
  TAILSEEK_TARGET_AVX512BW static void store_registers(const Registers& regs,
                                                       std::uint32_t* registers) {
    // Lane l of pair v is the low (l even) or high (l odd) registers' plane
    // 2v + l / 2.
    x86::Planes<4> low{};
    x86::Planes<4> high{};
    for (std::size_t v = 0; v < 2; ++v) {
      std::array<std::uint8_t, 64> bytes{};
      _mm512_storeu_si512(bytes.data(), regs.pair[v]);
      for (std::size_t lane = 0; lane < 4; ++lane) {
        auto& plane = (lane % 2 == 0 ? low : high)[2 * v + lane / 2];
        for (std::size_t b = 0; b < 16; ++b) plane[b] = bytes[16 * lane + b];
      }
    }
    x86::planes_to_registers(low, registers);
    x86::planes_to_registers(high, registers + x86::kPlaneStreams);
  }

  // Row q: stream s = kTransposedRowOrder[q] from `offset`, its 16 bytes
  // and the next 16 in lanes 0 and 1, stream s + 16's in lanes 2 and 3.
  // After the transposition column c holds byte c of each: plane c % 4 of
  // step c / 4 in lanes 0 and 2, of step c / 4 + 4 in lanes 1 and 3.
  TAILSEEK_TARGET_AVX512BW static void load_words(Words& words, const std::byte* const* data,
                                                  std::size_t offset) {
    __m512i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      const std::size_t s = x86::kTransposedRowOrder[q];
      rows[q] = join(load32(data[s] + offset), load32(data[s + x86::kPlaneStreams] + offset));
    }
    x86::transpose_rows<x86::NibblePlanes512>(rows);
    // 0x88 takes lanes 0 and 2 of each column, 0xDD lanes 1 and 3.
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t v = 0; v < 2; ++v) {
        const __m512i& first = rows[4 * k + 2 * v];
        const __m512i& second = rows[4 * k + 2 * v + 1];
        words[k].pair[v] = _mm512_shuffle_i64x2(first, second, 0x88);
        words[k + 4].pair[v] = _mm512_shuffle_i64x2(first, second, 0xDD);
      }
    }
  }
  // The first four steps alone: each stream's 16 bytes from `offset` in
  // both of its lanes, the second copy unused.
  TAILSEEK_TARGET_AVX512BW static void load_half_group(Words& words, const std::byte* const* data,
                                                       std::size_t offset) {
    __m512i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      const std::size_t s = x86::kTransposedRowOrder[q];
      rows[q] =
          join(_mm256_broadcastsi128_si256(x86::load16(data[s] + offset)),
               _mm256_broadcastsi128_si256(x86::load16(data[s + x86::kPlaneStreams] + offset)));
    }
    x86::transpose_rows<x86::NibblePlanes512>(rows);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t v = 0; v < 2; ++v) {
        words[k].pair[v] = _mm512_shuffle_i64x2(rows[4 * k + 2 * v], rows[4 * k + 2 * v + 1], 0x88);
      }
    }
  }

  TAILSEEK_TARGET_AVX512BW static __m256i load32(const std::byte* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }

  TAILSEEK_TARGET_AVX512BW static std::uint64_t zero_bytes(const __m512i& v) {
    return _mm512_testn_epi8_mask(v, v);
  }

  // Bits 0-31 of a pair's mask are its first plane's, 32-63 its second's.
  TAILSEEK_TARGET_AVX512BW static bool zero_within_step(const Registers& regs,
                                                        const Registers& word) {
    constexpr std::uint64_t kFirst = 0xFFFFFFFFu;
    const std::uint64_t reg_zero_23 = zero_bytes(regs.pair[1]);
    // A byte of min(reg, fed) is zero where either is.
    const __m512i fed_23 = _mm512_xor_si512(regs.pair[1], word.pair[1]);
    const std::uint64_t either_zero_23 = zero_bytes(_mm512_min_epu8(regs.pair[1], fed_23));
    if (!x86::may_become_zero_within_step(reg_zero_23 >> 32, either_zero_23 & kFirst)) return false;
    const std::uint64_t reg_zero_01 = zero_bytes(regs.pair[0]);
    const std::uint64_t fed_zero_01 = zero_bytes(_mm512_xor_si512(regs.pair[0], word.pair[0]));
    const std::uint64_t fed_zero_23 = zero_bytes(fed_23);
    return x86::becomes_zero_within_step(
        reg_zero_01 & kFirst, reg_zero_01 >> 32, reg_zero_23 & kFirst, reg_zero_23 >> 32,
        fed_zero_01 & kFirst, fed_zero_01 >> 32, fed_zero_23 & kFirst);
  }

  TAILSEEK_TARGET_AVX512BW static void feed_step(Registers& regs, const Registers& word) {
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i first = _mm512_xor_si512(regs.pair[0], word.pair[0]);
    const __m512i second = _mm512_xor_si512(regs.pair[1], word.pair[1]);
    // 0x4E: the two 256-bit halves swapped.
    const __m512i sources[4] = {first, _mm512_shuffle_i64x2(first, first, 0x4E), second,
                                _mm512_shuffle_i64x2(second, second, 0x4E)};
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

TAILSEEK_TARGET_AVX512BW TAILSEEK_FLATTEN std::size_t nibble_plane_steps_avx512bw(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx512NibblePairs>(registers, data, steps);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
