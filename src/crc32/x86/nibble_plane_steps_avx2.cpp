// The zero scan's short strides with AVX2 alone: thirty-two streams in
// nibble planes, the step's map F as sixteen-entry look-ups (VPSHUFB) of the
// nibbles, 32 lanes at a time. The technique is that of GF(2^8)
// multiplication in erasure codes (Intel ISA-L,
// erasure_code/gf_vect_mul_avx2.asm): split bytes into nibbles, look each
// up, xor.
//
// The registers are four vectors, one per plane: byte s of the low lane of
// plane j is byte j of register s, of the high lane byte j of register
// s + 16. Output byte i of a register is the xor over input bytes j and
// nibble halves h of table (i, j, h) at that nibble; VPSHUFB looks up within
// each lane, and each lane holds every plane of its streams, so no lane is
// ever crossed. A step: 12 operations to split into nibbles, 32 look-ups,
// 28 xors, for 128 bytes.
//
// Data comes 16 bytes per stream at a time, streams s and s + 16 to a
// vector; four rounds of interleaving within the lanes (the 16x16 byte
// transposition of Hacker's Delight, 2nd ed., 7-3, by unpacks, the rows
// loaded in x86::kTransposedRowOrder) turn them into each step's planes.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// the first form of this kernel, sixteen streams in two vectors of two
// planes each, needed 4 lane swaps a step besides its 16 look-ups and ran at
// 6.7 GB/s (the scan at chunk 1 1.8 times as fast as with the table-driven
// streams); one step took 26 cycles where its instructions needed 16, each
// step's look-ups waiting for the step before. Two such sets side by side
// gave 9.4 GB/s, this form 9.9 (with one set: each step is as long as two
// of the first form's, and two sets of it spill registers). Where all
// shuffles share one port (Intel's Haswell to Comet Lake), the lane swaps it
// leaves out were 4 of each step's 20 (not measured there).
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

struct Avx2Nibbles {
  static constexpr std::size_t kStreams = 2 * x86::kPlaneStreams;
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;
  struct Registers {
    __m256i plane[4];
  };
  using Words = Registers[4];

  TAILSEEK_TARGET_AVX2_SHUFFLES static void load_registers(Registers& regs,
                                                           const std::uint32_t* registers) {
    x86::load_planes<x86::NibblePlanes256>(regs.plane, registers);
  }
  TAILSEEK_TARGET_AVX2_SHUFFLES static void store_registers(const Registers& regs,
                                                            std::uint32_t* registers) {
    x86::Planes<4> low{};
    x86::Planes<4> high{};
    for (std::size_t j = 0; j < 4; ++j) {
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(high[j].data()),
                           reinterpret_cast<__m128i*>(low[j].data()), regs.plane[j]);
    }
    x86::planes_to_registers(low, registers);
    x86::planes_to_registers(high, registers + x86::kPlaneStreams);
  }

  // Column c of the rows (byte c of each stream's 16 from `offset`) is
  // plane c % 4 of step c / 4.
  TAILSEEK_TARGET_AVX2_SHUFFLES static void load_words(Words& words, const std::byte* const* data,
                                                       std::size_t offset) {
    __m256i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      const std::size_t s = x86::kTransposedRowOrder[q];
      rows[q] = _mm256_loadu2_m128i(
          reinterpret_cast<const __m128i*>(data[s + x86::kPlaneStreams] + offset),
          reinterpret_cast<const __m128i*>(data[s] + offset));
    }
    x86::transpose_rows<x86::NibblePlanes256>(rows);
    for (std::size_t c = 0; c < 16; ++c) words[c / 4].plane[c % 4] = rows[c];
  }

  TAILSEEK_TARGET_AVX2_SHUFFLES static std::uint32_t zero_bytes(__m256i v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }

  // The exact answer is worked out only where plane 3 of the register and
  // plane 2 of the register or of register xor word have a zero byte (see
  // x86::may_become_zero_within_step): a byte of their minimum is zero
  // where either is. Plane 3 alone has a zero byte in one step in eight of
  // thirty-two streams, and the branch on it is missed there: the kernel
  // went 10.44 -> 10.69 GB/s with this test (AMD EPYC, Zen 5, 7 rounds).
  TAILSEEK_TARGET_AVX2_SHUFFLES static bool zero_within_step(const Registers& regs,
                                                             const Registers& word) {
    const std::uint32_t reg_zero_3 = zero_bytes(regs.plane[3]);
    const __m256i fed_2 = _mm256_xor_si256(regs.plane[2], word.plane[2]);
    if (!x86::may_become_zero_within_step(reg_zero_3,
                                          zero_bytes(_mm256_min_epu8(regs.plane[2], fed_2)))) {
      return false;
    }
    const std::uint32_t fed_zero[3] = {zero_bytes(_mm256_xor_si256(regs.plane[0], word.plane[0])),
                                       zero_bytes(_mm256_xor_si256(regs.plane[1], word.plane[1])),
                                       zero_bytes(fed_2)};
    return x86::becomes_zero_within_step(zero_bytes(regs.plane[0]), zero_bytes(regs.plane[1]),
                                         zero_bytes(regs.plane[2]), reg_zero_3, fed_zero[0],
                                         fed_zero[1], fed_zero[2]);
  }

  TAILSEEK_TARGET_AVX2_SHUFFLES static void feed_step(Registers& regs, const Registers& word) {
    for (std::size_t j = 0; j < 4; ++j) {
      regs.plane[j] = _mm256_xor_si256(regs.plane[j], word.plane[j]);
    }
    x86::multiply_planes<x86::NibblePlanes256>(regs.plane, kStepNibbles<2>);
  }
};

}  // namespace

TAILSEEK_TARGET_AVX2_SHUFFLES TAILSEEK_FLATTEN std::size_t nibble_plane_steps_avx2(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx2Nibbles>(registers, data, steps);
}

}  // namespace tailseek
