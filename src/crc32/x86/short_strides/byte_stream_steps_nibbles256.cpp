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
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// the first form of this kernel, sixteen streams in two vectors of two
// planes each, needed 4 lane swaps a step besides its 16 look-ups and ran at
// 6.7 GB/s (the scan at chunk 1 1.8 times as fast as with the table-driven
// streams); one step took 26 cycles where its instructions needed 16, each
// step's look-ups waiting for the step before. Two such sets side by side
// gave 9.4 GB/s, this form 9.9 (with one set: each step is as long as two
// of the first form's, and two sets of it spill registers), 11.25 with its
// steps unrolled (x86/stream_planes.hpp). Where all shuffles share one port
// (Intel's Haswell to Comet Lake), the lane swaps it leaves out were 4 of
// each step's 20 (not measured there). There every look-up and unpack
// waits for port 5: LLVM 14's llvm-mca, a model's estimate rather than a
// measurement, puts this loop at 57.5 cycles a step on its Skylake model
// and 38 on its Zen 3 model; about 37 were measured on the Zen 5.
//
// Tried and slower on that Zen 5 (medians):
// - Bit slicing, 256 streams with each vector holding one bit of 256
//   registers and F as a network of 213 xors (its 32x32 matrix of 452
//   ones factored by Paar's greedy method, ISIT 1997), in one program
//   with this kernel, 9 rounds: 6.2 against 9.0 GB/s. Turning the data
//   into bit planes (this transposition, then 8x8 bit transpositions by
//   delta swaps) and keeping 32 planes in 16 registers cost more than the
//   look-ups it saves.
// - Sixty-four streams, two sets of this one (builds alternated, 5
//   rounds): 10.0 -> 9.9 GB/s.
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
