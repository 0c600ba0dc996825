// Thirty-two registers in byte planes, two planes to a 512-bit vector: the
// layout of the AVX-512 short-stride kernels, with nibble look-ups
// (x86/byte_stream_steps_nibbles512.cpp) or GFNI affine transforms
// (x86/short_strides/byte_stream_steps_gfni512.cpp). A plane is 256 bits: byte s of its low lane
// is byte j of register s, of its high lane byte j of register s + 16 (as
// in the AVX2 kernel). The registers are two vectors, [plane 0 | plane 1]
// and [plane 2 | plane 3]. Output plane i of a linear map needs every
// input plane j in its own lanes: each vector and the same with its halves
// swapped (the four sources below) bring every plane under every other, so
// a step takes 2 half swaps and needs no other shuffle.
//
// Data comes 32 bytes per stream at a time, eight steps, streams s and
// s + 16 to a row: the 16x16 byte transposition (transpose_rows) leaves
// column c holding byte c of the first 16 bytes and of the next 16, and one
// 128-bit shuffle of two columns makes each step's vector of two planes.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "x86/nibble_planes.hpp"
#include "x86/short_strides/planes256.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

// The plane in lane l of source s: the first vector (s = 0) as it
// is, then with its halves swapped, then the second vector as it is and
// swapped; lanes 0 and 1 are a vector's first plane, 2 and 3 its second.
constexpr std::size_t source_plane(std::size_t s, std::size_t lane) {
  return 2 * (s / 2) + ((s % 2) ^ (lane / 2));
}
// The output plane in lane l of vector v.
constexpr std::size_t output_plane(std::size_t v, std::size_t lane) { return 2 * v + lane / 2; }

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

// The four sources of a step: the two vectors, each as it is and with its
// halves swapped (0x4E).
TAILSEEK_TARGET_AVX512 inline void plane_pair_sources(const __m512i& first, const __m512i& second,
                                                      __m512i (&sources)[4]) {
  sources[0] = first;
  sources[1] = _mm512_shuffle_i64x2(first, first, 0x4E);
  sources[2] = second;
  sources[3] = _mm512_shuffle_i64x2(second, second, 0x4E);
}

// The traits x86::feed_streams wants, but for kGroupFeed and the step
// (feed_step, or feed_pair two at a time), which each kernel adds.
struct PlanePairs512 {
  static constexpr std::size_t kStreams = 2 * kPlaneStreams;
  static constexpr std::size_t kGroupSteps = 8;
  struct Registers {
    __m512i pair[2];  // [plane 0 | plane 1], [plane 2 | plane 3]
  };
  using Words = Registers[kGroupSteps];

  TAILSEEK_TARGET_AVX512 static __m512i join(__m256i low, __m256i high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }

  // By way of the AVX2 layout, whose planes are these vectors' halves.
  TAILSEEK_TARGET_AVX512 static void load_registers(Registers& regs,
                                                    const std::uint32_t* registers) {
    Planes256::Registers planes{};
    Planes256::load_registers(planes, registers);
    regs.pair[0] = join(planes.plane[0], planes.plane[1]);
    regs.pair[1] = join(planes.plane[2], planes.plane[3]);
  }
  TAILSEEK_TARGET_AVX512 static void store_registers(const Registers& regs,
                                                     std::uint32_t* registers) {
    Planes256::Registers planes{};
    for (std::size_t v = 0; v < 2; ++v) {
      planes.plane[2 * v] = _mm512_castsi512_si256(regs.pair[v]);
      planes.plane[2 * v + 1] = _mm512_extracti64x4_epi64(regs.pair[v], 1);
    }
    Planes256::store_registers(planes, registers);
  }

  // Row q: stream s = kTransposedRowOrder[q] from `offset`, its 16 bytes
  // and the next 16 in lanes 0 and 1, stream s + 16's in lanes 2 and 3.
  TAILSEEK_TARGET_AVX512 static void load_words(Words& words, const std::byte* const* data,
                                                std::size_t offset) {
    __m512i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      const std::size_t s = kTransposedRowOrder[q];
      rows[q] = join(load32(data[s] + offset), load32(data[s + kPlaneStreams] + offset));
    }
    rows_to_words<kGroupSteps>(rows, words);
  }
  // The first four steps alone: each stream's 16 bytes from `offset` in
  // both of its lanes, the second copy unused.
  TAILSEEK_TARGET_AVX512 static void load_half_group(Words& words, const std::byte* const* data,
                                                     std::size_t offset) {
    __m512i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      const std::size_t s = kTransposedRowOrder[q];
      rows[q] = join(_mm256_broadcastsi128_si256(load16(data[s] + offset)),
                     _mm256_broadcastsi128_si256(load16(data[s + kPlaneStreams] + offset)));
    }
    rows_to_words<4>(rows, words);
  }
  // After the transposition column c holds byte c of each row's lanes:
  // plane c % 4 of step c / 4 in lanes 0 and 2, of step c / 4 + 4 in lanes
  // 1 and 3. 0x88 takes lanes 0 and 2 of two columns, 0xDD lanes 1 and 3.
  template <std::size_t kSteps>
  TAILSEEK_TARGET_AVX512 static void rows_to_words(__m512i (&rows)[16], Words& words) {
    transpose_rows<NibblePlanes512>(rows);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t v = 0; v < 2; ++v) {
        const __m512i& first = rows[4 * k + 2 * v];
        const __m512i& second = rows[4 * k + 2 * v + 1];
        words[k].pair[v] = _mm512_shuffle_i64x2(first, second, 0x88);
        if constexpr (kSteps == 8) words[k + 4].pair[v] = _mm512_shuffle_i64x2(first, second, 0xDD);
      }
    }
  }

  TAILSEEK_TARGET_AVX512 static __m256i load32(const std::byte* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }

  TAILSEEK_TARGET_AVX512 static std::uint64_t zero_bytes(const __m512i& v) {
    return _mm512_testn_epi8_mask(v, v);
  }

  TAILSEEK_TARGET_AVX512 static void xor_(Registers& r, const Registers& a, const Registers& b) {
    r = {{_mm512_xor_si512(a.pair[0], b.pair[0]), _mm512_xor_si512(a.pair[1], b.pair[1])}};
  }

  // The tests for a zero within a step, from the registers and `fed`, the
  // registers xor the step's word. Bits 0-31 of a pair's zero-byte mask are
  // its first plane's, 32-63 its second's.
  TAILSEEK_TARGET_AVX512 static bool may_become_zero(const Registers& regs, const Registers& fed) {
    const std::uint64_t reg_zero_23 = zero_bytes(regs.pair[1]);
    // A byte of min(reg, fed) is zero where either is.
    const std::uint64_t either_zero_23 = zero_bytes(_mm512_min_epu8(regs.pair[1], fed.pair[1]));
    return may_become_zero_within_step(reg_zero_23 >> 32, either_zero_23 & kFirstPlane);
  }
  TAILSEEK_TARGET_AVX512 static bool becomes_zero(const Registers& regs, const Registers& fed) {
    const std::uint64_t reg_zero_01 = zero_bytes(regs.pair[0]);
    const std::uint64_t reg_zero_23 = zero_bytes(regs.pair[1]);
    const std::uint64_t fed_zero_01 = zero_bytes(fed.pair[0]);
    const std::uint64_t fed_zero_23 = zero_bytes(fed.pair[1]);
    return becomes_zero_within_step(
        reg_zero_01 & kFirstPlane, reg_zero_01 >> 32, reg_zero_23 & kFirstPlane, reg_zero_23 >> 32,
        fed_zero_01 & kFirstPlane, fed_zero_01 >> 32, fed_zero_23 & kFirstPlane);
  }
  // Both, the exact one only where the first passes (random bytes pass it
  // once in 32768 steps of a stream, so its branch is foreseen).
  TAILSEEK_TARGET_AVX512 static bool zero_within_step(const Registers& regs,
                                                      const Registers& word) {
    Registers fed{};
    xor_(fed, regs, word);
    return may_become_zero(regs, fed) && becomes_zero(regs, fed);
  }

  static constexpr std::uint64_t kFirstPlane = 0xFFFFFFFFu;
};

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
