// Thirty-two registers in byte planes, a 256-bit vector per plane: byte s
// of plane j's low lane is byte j of register s, of its high lane byte j of
// register s + 16. The layout of the AVX2 short-stride kernels, with nibble
// look-ups (x86/byte_stream_steps_nibbles256.cpp) or GFNI affine transforms
// (x86/byte_stream_steps_gfni256.cpp): each lane holds every plane of its
// registers, so that no step crosses lanes. Data comes 16 bytes per stream
// at a time, streams s and s + 16 to a row, and the 16x16 byte
// transposition (transpose_rows) turns them into four steps' planes.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/nibble_planes.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

namespace tailseek::x86 {

// The traits x86::feed_streams wants, but for kGroupFeed and feed_step,
// which each kernel adds.
struct Planes256 {
  static constexpr std::size_t kStreams = 2 * kPlaneStreams;
  struct Registers {
    __m256i plane[4];
  };
  using Words = Registers[4];

  TAILSEEK_TARGET_AVX2 static void load_registers(Registers& regs, const std::uint32_t* registers) {
    load_planes<NibblePlanes256>(regs.plane, registers);
  }
  TAILSEEK_TARGET_AVX2 static void store_registers(const Registers& regs,
                                                   std::uint32_t* registers) {
    Planes low{};
    Planes high{};
    for (std::size_t j = 0; j < 4; ++j) {
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(high[j].data()),
                           reinterpret_cast<__m128i*>(low[j].data()), regs.plane[j]);
    }
    planes_to_registers(low, registers);
    planes_to_registers(high, registers + kPlaneStreams);
  }

  // Streams s and s + 16 to a row, 16 bytes each from `offset`: after the
  // transposition column c is plane c % 4 of step c / 4.
  TAILSEEK_TARGET_AVX2 static void load_words(Words& words, const std::byte* const* data,
                                              std::size_t offset) {
    __m256i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      const std::size_t s = kTransposedRowOrder[q];
      rows[q] =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(data[s + kPlaneStreams] + offset),
                              reinterpret_cast<const __m128i*>(data[s] + offset));
    }
    transpose_rows<NibblePlanes256>(rows);
    for (std::size_t c = 0; c < 16; ++c) words[c / 4].plane[c % 4] = rows[c];
  }

  TAILSEEK_TARGET_AVX2 static std::uint32_t zero_bytes(__m256i v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }

  // The exact answer is worked out only where plane 3 of the register and
  // plane 2 of the register or of register xor word have a zero byte (see
  // may_become_zero_within_step): a byte of their minimum is zero
  // where either is. Plane 3 alone has a zero byte in one step in eight of
  // thirty-two streams, and the branch on it is missed there: the nibble
  // kernel went 10.44 -> 10.69 GB/s with this test (AMD EPYC, Zen 5, 7
  // rounds).
  TAILSEEK_TARGET_AVX2 static bool zero_within_step(const Registers& regs, const Registers& word) {
    const std::uint32_t reg_zero_3 = zero_bytes(regs.plane[3]);
    const __m256i fed_2 = _mm256_xor_si256(regs.plane[2], word.plane[2]);
    if (!may_become_zero_within_step(reg_zero_3,
                                     zero_bytes(_mm256_min_epu8(regs.plane[2], fed_2)))) {
      return false;
    }
    const std::uint32_t fed_zero[3] = {zero_bytes(_mm256_xor_si256(regs.plane[0], word.plane[0])),
                                       zero_bytes(_mm256_xor_si256(regs.plane[1], word.plane[1])),
                                       zero_bytes(fed_2)};
    return becomes_zero_within_step(zero_bytes(regs.plane[0]), zero_bytes(regs.plane[1]),
                                    zero_bytes(regs.plane[2]), reg_zero_3, fed_zero[0], fed_zero[1],
                                    fed_zero[2]);
  }
};

}  // namespace tailseek::x86
