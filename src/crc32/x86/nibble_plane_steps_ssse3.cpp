// The zero scan's short strides with SSSE3 alone: sets of sixteen streams in nibble
// planes, one 128-bit vector per plane, the step's map F as sixteen-entry
// look-ups (PSHUFB) of the nibbles, as GF(2^8) multiplication is done in
// erasure codes (Intel ISA-L, erasure_code/gf_vect_mul_sse.asm). A step: 12
// operations to split four planes into nibbles, 32 look-ups (each with its
// table loaded, PSHUFB overwriting its table) and 28 xors, for 64 bytes.
//
// Data comes 16 bytes per stream at a time; four rounds of interleaving
// (PUNPCKL/H, bytes to qwords) transpose the 16x16 bytes into each step's
// planes, the rows loaded in x86::kTransposedRowOrder.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// 4.8 GB/s; the scan at chunk 1 1.3 times as fast as with the table-driven
// streams. Its two sets go one after the other (feed_group_set_by_set):
// side by side they spill registers, 5.1 -> 4.8 GB/s, where one after the
// other gave 5.2.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/stream_planes.hpp"

namespace tailseek {
namespace {

using x86::kStepNibbles;

struct Ssse3Nibbles {
  static constexpr std::size_t kStreams = x86::kPlaneStreams;
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kSetBySet;
  struct Registers {
    __m128i plane[4];
  };
  using Words = Registers[4];

  TAILSEEK_TARGET_SSSE3 static void load_registers(Registers& regs,
                                                   const std::uint32_t* registers) {
    x86::load_planes<x86::NibblePlanes128>(regs.plane, registers);
  }
  TAILSEEK_TARGET_SSSE3 static void store_registers(const Registers& regs,
                                                    std::uint32_t* registers) {
    x86::Planes<4> planes{};
    for (std::size_t j = 0; j < 4; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[j].data()), regs.plane[j]);
    }
    x86::planes_to_registers(planes, registers);
  }

  // Round by round, vector 2i takes the low halves of vectors i and i + 8
  // interleaved, 2i + 1 the high halves, in units of 1, 2, 4 and 8 bytes;
  // after the four, vector c is column c: byte c % 4 of step c / 4.
  TAILSEEK_TARGET_SSSE3 static void load_words(Words& words, const std::byte* const* data,
                                               std::size_t offset) {
    __m128i v[16];
    for (std::size_t r = 0; r < 16; ++r)
      v[r] = x86::load16(data[x86::kTransposedRowOrder[r]] + offset);
    const auto round = [&v](auto low, auto high) {
      __m128i next[16];
      for (std::size_t i = 0; i < 8; ++i) {
        next[2 * i] = low(v[i], v[i + 8]);
        next[2 * i + 1] = high(v[i], v[i + 8]);
      }
      for (std::size_t i = 0; i < 16; ++i) v[i] = next[i];
    };
    round([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
    round([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
    round([](__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); });
    round([](__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); });
    for (std::size_t c = 0; c < 16; ++c) words[c / 4].plane[c % 4] = v[c];
  }

  TAILSEEK_TARGET_SSSE3 static std::uint32_t zero_bytes(__m128i v) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
  }

  // Only where plane 3 has a zero byte (a register below 2^24) is the exact
  // answer worked out.
  TAILSEEK_TARGET_SSSE3 static bool zero_within_step(const Registers& regs, const Registers& word) {
    const std::uint32_t reg_zero_3 = zero_bytes(regs.plane[3]);
    if (reg_zero_3 == 0) return false;
    const auto fed_zero = [&](std::size_t j) {
      return zero_bytes(_mm_xor_si128(regs.plane[j], word.plane[j]));
    };
    return x86::becomes_zero_within_step(zero_bytes(regs.plane[0]), zero_bytes(regs.plane[1]),
                                         zero_bytes(regs.plane[2]), reg_zero_3, fed_zero(0),
                                         fed_zero(1), fed_zero(2));
  }

  TAILSEEK_TARGET_SSSE3 static void feed_step(Registers& regs, const Registers& word) {
    for (std::size_t j = 0; j < 4; ++j) regs.plane[j] = _mm_xor_si128(regs.plane[j], word.plane[j]);
    x86::multiply_planes<x86::NibblePlanes128>(regs.plane, kStepNibbles<>);
  }
};

}  // namespace

TAILSEEK_TARGET_SSSE3 TAILSEEK_FLATTEN std::size_t nibble_plane_steps_ssse3(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Ssse3Nibbles>(registers, data, steps);
}

}  // namespace tailseek
