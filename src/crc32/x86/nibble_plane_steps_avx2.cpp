// The zero scan's short strides with AVX2 alone: sets of sixteen streams in nibble
// planes, the step's map F as sixteen-entry look-ups (VPSHUFB) of the
// nibbles, 32 lanes at a time. The technique is that of GF(2^8) multiplication
// in erasure codes (Intel ISA-L, erasure_code/gf_vect_mul_avx2.asm): split
// bytes into nibbles, look each up, xor.
//
// The registers are two vectors, A = [plane 0 | plane 1] and B = [plane 2 |
// plane 3] (a 128-bit lane per plane, byte s of a lane from stream s).
// Output byte i of a register is the xor over input bytes j and nibble
// halves h of table (i, j, h) at that nibble; VPSHUFB looks up within each
// lane, so each output lane needs every input plane in its own lane: A, B
// and their halves swapped give the four. A step: 6 operations to split
// into nibbles, 4 lane swaps, 16 look-ups, 14 xors, for 64 bytes.
//
// Data comes 16 bytes per stream at a time, two streams to a vector (s in
// the low lane, s + 8 in the high); three rounds of interleaving within the
// lanes (x86/stream_rows_avx2.hpp) and a qword permutation turn them into
// each step's A and B parts.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// 6.7 GB/s; the scan at chunk 1 1.8 times as fast as with the table-driven
// streams, with one set. Each step's 16 look-ups wait for the step before,
// and issue two a cycle: one set's step takes 26 cycles, of which its
// instructions need 16; two sets side by side (x86/stream_planes.hpp) fill
// the wait: 7.4 -> 9.3 GB/s, the scan at chunk 1 on the avx2_pclmul engine
// 4.5 -> 5.2.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/stream_planes.hpp"
#include "x86/stream_rows_avx2.hpp"

namespace tailseek {
namespace {

using x86::kStepNibbles;

// Look-up vectors of one output pair (planes 2p and 2p + 1 in the low and
// high lanes), for input m (0: A, 1: A swapped, 2: B, 3: B swapped), whose
// low lane holds plane kLowInput[m] and high lane plane kHighInput[m], and
// nibble half h: [p][2m + h].
constexpr std::size_t kLowInput[4] = {0, 1, 2, 3};
constexpr std::size_t kHighInput[4] = {1, 0, 3, 2};
using PairTables = std::array<std::array<std::uint8_t, 32>, 8>;
inline constexpr std::array<PairTables, 2> kTables = [] {
  std::array<PairTables, 2> tables{};
  for (std::size_t p = 0; p < 2; ++p) {
    for (std::size_t m = 0; m < 4; ++m) {
      for (std::size_t h = 0; h < 2; ++h) {
        for (std::size_t n = 0; n < 16; ++n) {
          tables[p][2 * m + h][n] = kStepNibbles[2 * p][kLowInput[m]][h][n];
          tables[p][2 * m + h][16 + n] = kStepNibbles[2 * p + 1][kHighInput[m]][h][n];
        }
      }
    }
  }
  return tables;
}();

struct Avx2Nibbles {
  struct Pair {
    __m256i low;   // planes 0 and 1
    __m256i high;  // planes 2 and 3
  };
  using Registers = Pair;
  using Words = Pair[4];

  TAILSEEK_TARGET_AVX2_SHUFFLES static void load_registers(Pair& regs,
                                                           const std::uint32_t* registers) {
    const auto planes = x86::registers_to_planes<2>(registers);
    regs = {x86::load_table(planes[0]), x86::load_table(planes[1])};
  }
  TAILSEEK_TARGET_AVX2_SHUFFLES static void store_registers(const Pair& regs,
                                                            std::uint32_t* registers) {
    x86::Planes<2> planes{};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[0].data()), regs.low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[1].data()), regs.high);
    x86::planes_to_registers(planes, registers);
  }

  // Columns 4c and 4c + 1, then 4c + 2 and 4c + 3, with the lanes' halves
  // joined: [column 4c | column 4c + 1] of the 16 rows.
  TAILSEEK_TARGET_AVX2_SHUFFLES static void load_words(Words& words, const std::byte* const* data,
                                                       std::size_t offset) {
    __m256i first[4], second[4];
    x86::load_columns(data, offset, first, second);
    for (std::size_t c = 0; c < 4; ++c) {
      words[c].low = _mm256_permute4x64_epi64(first[c], 0xD8);
      words[c].high = _mm256_permute4x64_epi64(second[c], 0xD8);
    }
  }

  TAILSEEK_TARGET_AVX2_SHUFFLES static std::uint32_t zero_bytes(__m256i v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }

  // Only where plane 3 has a zero byte (a register below 2^24) is the exact
  // answer worked out.
  TAILSEEK_TARGET_AVX2_SHUFFLES static bool zero_within_step(const Pair& regs, const Pair& word) {
    const std::uint32_t high = zero_bytes(regs.high);
    if ((high >> 16) == 0) return false;
    const std::uint32_t low = zero_bytes(regs.low);
    const std::uint32_t fed_low = zero_bytes(_mm256_xor_si256(regs.low, word.low));
    const std::uint32_t fed_high = zero_bytes(_mm256_xor_si256(regs.high, word.high));
    return x86::becomes_zero_within_step(low & 0xFFFF, low >> 16, high & 0xFFFF, high >> 16,
                                         fed_low & 0xFFFF, fed_low >> 16, fed_high & 0xFFFF);
  }

  TAILSEEK_TARGET_AVX2_SHUFFLES static __m256i lookup(const std::array<std::uint8_t, 32>& table,
                                                      __m256i nibbles) {
    return _mm256_shuffle_epi8(x86::load_table(table), nibbles);
  }

  TAILSEEK_TARGET_AVX2_SHUFFLES static void feed_step(Pair& regs, const Pair& word) {
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i a = _mm256_xor_si256(regs.low, word.low);
    const __m256i b = _mm256_xor_si256(regs.high, word.high);
    // Nibbles of A, A swapped, B, B swapped: [2m + h].
    __m256i n[8];
    n[0] = _mm256_and_si256(a, low_nibble);
    n[1] = _mm256_and_si256(_mm256_srli_epi16(a, 4), low_nibble);
    n[4] = _mm256_and_si256(b, low_nibble);
    n[5] = _mm256_and_si256(_mm256_srli_epi16(b, 4), low_nibble);
    n[2] = _mm256_permute4x64_epi64(n[0], 0x4E);
    n[3] = _mm256_permute4x64_epi64(n[1], 0x4E);
    n[6] = _mm256_permute4x64_epi64(n[4], 0x4E);
    n[7] = _mm256_permute4x64_epi64(n[5], 0x4E);
    __m256i out[2];
    for (std::size_t p = 0; p < 2; ++p) {
      const PairTables& t = kTables[p];
      const __m256i s01 = _mm256_xor_si256(lookup(t[0], n[0]), lookup(t[1], n[1]));
      const __m256i s23 = _mm256_xor_si256(lookup(t[2], n[2]), lookup(t[3], n[3]));
      const __m256i s45 = _mm256_xor_si256(lookup(t[4], n[4]), lookup(t[5], n[5]));
      const __m256i s67 = _mm256_xor_si256(lookup(t[6], n[6]), lookup(t[7], n[7]));
      out[p] = _mm256_xor_si256(_mm256_xor_si256(s01, s23), _mm256_xor_si256(s45, s67));
    }
    regs = {out[0], out[1]};
  }

  TAILSEEK_TARGET_AVX2_SHUFFLES static std::size_t feed_group(
      Pair (&regs)[x86::kStreamSets], const Words (&words)[x86::kStreamSets]) {
    return x86::feed_group_step_by_step<Avx2Nibbles>(regs, words);
  }
};

}  // namespace

TAILSEEK_TARGET_AVX2_SHUFFLES TAILSEEK_FLATTEN std::size_t nibble_plane_steps_avx2(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx2Nibbles>(registers, data, steps);
}

}  // namespace tailseek
