// The zero scan's short strides with AVX2 alone: thirty-two streams in
// nibble planes, the step's map F as sixteen-entry look-ups (VPSHUFB) of the
// nibbles, 32 lanes at a time. The technique is that of GF(2^8)
// multiplication in erasure codes (Intel ISA-L,
// erasure_code/gf_vect_mul_avx2.asm): split bytes into nibbles, look each
// up, xor.
//
// The registers are four vectors, one per plane (x86/short_strides/planes256.hpp).
// Output byte i of a register is the xor over input bytes j and nibble
// halves h of table (i, j, h) at that nibble; VPSHUFB looks up within each
// lane, and each lane holds every plane of its streams, so no lane is ever
// crossed. A step: 12 operations to split into nibbles, 32 look-ups, 28
// xors, for 128 bytes.
//
// Today's figure, AMD EPYC (Zen 5), GCC 12 at -O3, over 1 MiB in cache:
// 11.25 GB/s with its steps unrolled (x86/stream_planes.hpp), about 37
// cycles a step. Where all shuffles share one port (Intel's Haswell to
// Comet Lake) every look-up and unpack waits for port 5; a vector per plane
// leaves out the lane swaps that were 4 of each step's 20 in the first
// form. Earlier forms, bit slicing and more streams: docs/engines.md.

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/short_strides/planes256.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

namespace tailseek {
namespace {

using x86::kStepNibbles;

struct Avx2Nibbles : x86::Planes256 {
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;

  TAILSEEK_TARGET_AVX2 static void feed_step(Registers& regs, const Registers& word) {
    for (std::size_t j = 0; j < 4; ++j) {
      regs.plane[j] = _mm256_xor_si256(regs.plane[j], word.plane[j]);
    }
    x86::multiply_planes<x86::NibblePlanes256>(regs.plane, kStepNibbles<2>);
  }
};

}  // namespace

TAILSEEK_TARGET_AVX2 TAILSEEK_FLATTEN std::size_t byte_stream_steps_nibbles256(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx2Nibbles>(registers, data, steps);
}

}  // namespace tailseek
