// The zero scan's short strides with SSSE3 alone: sets of sixteen streams in nibble
// planes, one 128-bit vector per plane, the step's map F as sixteen-entry
// look-ups (PSHUFB) of the nibbles, as GF(2^8) multiplication is done in
// erasure codes (Intel ISA-L, erasure_code/gf_vect_mul_sse.asm). A step: 12
// operations to split four planes into nibbles, 32 look-ups (each with its
// table loaded, PSHUFB overwriting its table) and 28 xors, for 64 bytes.
//
// Data comes 16 bytes per stream at a time; four passes of interleaving
// (PUNPCKL/H, bytes to qwords) transpose the 16x16 bytes into each step's
// planes, the rows loaded in x86::kTransposedRowOrder.
//
// Today's figure, AMD EPYC (Zen 5), GCC 12 at -O3, over 1 MiB in cache:
// 5.2 GB/s, the scan at chunk 1 1.3 times as fast as with the table-driven
// streams. Its two sets go one after the other (feed_group_set_by_set):
// side by side they spill registers (4.8 GB/s).
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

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
    x86::Planes planes{};
    for (std::size_t j = 0; j < 4; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[j].data()), regs.plane[j]);
    }
    x86::planes_to_registers(planes, registers);
  }

  // After the transposition, row c is column c: byte c % 4 of step c / 4.
  TAILSEEK_TARGET_SSSE3 static void load_words(Words& words, const std::byte* const* data,
                                               std::size_t offset) {
    __m128i rows[16];
    for (std::size_t q = 0; q < 16; ++q) {
      rows[q] = x86::load16(data[x86::kTransposedRowOrder[q]] + offset);
    }
    x86::transpose_rows<x86::NibblePlanes128>(rows);
    for (std::size_t c = 0; c < 16; ++c) words[c / 4].plane[c % 4] = rows[c];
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

TAILSEEK_TARGET_SSSE3 TAILSEEK_FLATTEN std::size_t byte_stream_steps_nibbles128(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Ssse3Nibbles>(registers, data, steps);
}

}  // namespace tailseek
