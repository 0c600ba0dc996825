// The zero scan's short strides with AVX2 and GFNI but no AVX-512 (Intel
// Core from the 12th generation): thirty-two streams in byte planes, a
// vector per plane (x86/short_strides/planes256.hpp), the step's map F applied by
// Galois-field affine transforms (VEX-encoded GF2P8AFFINEQB on 256 bits).
// Output plane i is the xor over input planes j of A_ij times plane j
// (x86/byte_planes.hpp has the matrices), and with a vector per plane each
// transform takes its input as it is, A_ij in every qword: a step is 16
// affine transforms and 12 xors for 128 bytes, and no shuffle.
//
// Today's figure, AMD EPYC (Zen 5), GCC 12 at -O3, over 1 MiB in cache:
// 19.5 GB/s with its steps unrolled (x86/stream_planes.hpp). Earlier forms
// and what they measured: docs/engines.md.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "x86/byte_planes.hpp"
#include "x86/kernels.hpp"
#include "x86/short_strides/planes256.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

namespace tailseek {
namespace {

// [i][j]: the matrix of F from input plane j to output plane i, in every
// qword.
using BroadcastMatrices = std::array<std::array<std::array<std::uint64_t, 4>, 4>, 4>;
inline constexpr BroadcastMatrices kStepBroadcast = [] {
  const x86::PlaneMatrices planes =
      x86::multiplication_plane_matrices(crc32_constants::x_to_the(32));
  BroadcastMatrices matrices{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) matrices[i][j].fill(planes[j][i]);
  }
  return matrices;
}();

struct Avx2GfniPlanes : x86::Planes256 {
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kStepByStep;

  TAILSEEK_TARGET_AVX2_GFNI static void feed_step(Registers& regs, const Registers& word) {
    __m256i fed[4];
    for (std::size_t j = 0; j < 4; ++j) fed[j] = _mm256_xor_si256(regs.plane[j], word.plane[j]);
    for (std::size_t i = 0; i < 4; ++i) {
      __m256i terms[4];
      for (std::size_t j = 0; j < 4; ++j) {
        terms[j] = _mm256_gf2p8affine_epi64_epi8(fed[j], x86::load_table(kStepBroadcast[i][j]), 0);
      }
      regs.plane[i] = _mm256_xor_si256(_mm256_xor_si256(terms[0], terms[1]),
                                       _mm256_xor_si256(terms[2], terms[3]));
    }
  }
};

}  // namespace

TAILSEEK_TARGET_AVX2_GFNI TAILSEEK_FLATTEN std::size_t byte_stream_steps_gfni256(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Avx2GfniPlanes>(registers, data, steps);
}

}  // namespace tailseek
