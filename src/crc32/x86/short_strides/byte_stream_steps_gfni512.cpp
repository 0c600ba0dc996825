// The zero scan's short strides as thirty-two streams in byte planes, two
// planes to a ZMM register (x86/short_strides/plane_pairs.hpp), fed four bytes a step by
// Galois-field affine transforms (GFNI). Compiled only for x86-64 targets.
//
// Feeding four bytes is a linear map over GF(2): reg' = F(reg xor word),
// with F(u) = T3[u0] ^ T2[u1] ^ T1[u2] ^ T0[u3] for the slice tables T and
// the bytes u0..u3 of u. Output byte plane i of F is the xor over input
// planes j of A_ij times plane j, each A_ij an 8x8 bit matrix, which one
// GF2P8AFFINEQB applies to every byte of a qword (x86/byte_planes.hpp
// has the matrices). In the pairs of planes every source of a step holds,
// lane by lane, the input plane whose matrix that lane's qwords take: F is
// 2 half swaps, 8 affine transforms and 8 xors for 128 bytes. One step
// after another, though, every transform waits for the last: two steps to
// a link of the chain (F(F(fed)) ^ F(word), with F(fed) worked out beside
// it only for the zero test) cost half as many transforms again and halve
// the wait.
//
// Today's figure, AMD EPYC (Zen 5), GCC 12 at -O3, over 1 MiB in cache:
// 21.7 GB/s; two steps to a link measured 20.97 against 18.63 for one.
// Earlier forms and what they measured: docs/engines.md.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "engines.hpp"
#include "x86/byte_planes.hpp"
#include "x86/kernels.hpp"
#include "x86/short_strides/plane_pairs.hpp"
#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

// [v][s]: qword q holds the matrix of multiplication by `factor` from input
// plane source_plane(s, q / 2) to output plane output_plane(v, q / 2).
using PairMatrices = std::array<std::array<std::array<std::uint64_t, 8>, 4>, 2>;
constexpr PairMatrices pair_matrices(std::uint32_t factor) {
  const x86::PlaneMatrices planes = x86::multiplication_plane_matrices(factor);
  PairMatrices matrices{};
  for (std::size_t v = 0; v < 2; ++v) {
    for (std::size_t s = 0; s < 4; ++s) {
      for (std::size_t q = 0; q < 8; ++q) {
        matrices[v][s][q] = planes[x86::source_plane(s, q / 2)][x86::output_plane(v, q / 2)];
      }
    }
  }
  return matrices;
}

// F (feeding four bytes from a register and no data multiplies it by x^32)
// and F twice.
inline constexpr PairMatrices kStepOnce = pair_matrices(crc32_constants::x_to_the(32));
inline constexpr PairMatrices kStepTwice = pair_matrices(crc32_constants::x_to_the(64));

struct GfniPlanePairs : x86::PlanePairs512 {
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kInPairs;
  struct Pair {
    Registers fed, once, fed_once, next;
  };

  // The map given by `matrices` of the registers x.
  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void apply(const Registers& x,
                                                             const PairMatrices& matrices,
                                                             Registers& out) {
    __m512i sources[4];
    x86::plane_pair_sources(x.pair[0], x.pair[1], sources);
    for (std::size_t v = 0; v < 2; ++v) {
      __m512i terms[4];
      for (std::size_t s = 0; s < 4; ++s) {
        terms[s] = _mm512_gf2p8affine_epi64_epi8(sources[s], x86::load_table(matrices[v][s]), 0);
      }
      // 0x96: a ^ b ^ c.
      out.pair[v] =
          _mm512_ternarylogic_epi64(terms[0], terms[1], _mm512_xor_si512(terms[2], terms[3]), 0x96);
    }
  }

  TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL static void feed_pair(Pair& pair, const Registers& regs,
                                                                 const Registers& w0,
                                                                 const Registers& w1) {
    xor_(pair.fed, regs, w0);
    Registers twice{};
    Registers data_once{};
    apply(pair.fed, kStepOnce, pair.once);
    apply(pair.fed, kStepTwice, twice);
    apply(w1, kStepOnce, data_once);
    xor_(pair.fed_once, pair.once, w1);
    xor_(pair.next, twice, data_once);
  }
};

}  // namespace

TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL TAILSEEK_FLATTEN std::size_t byte_stream_steps_gfni512(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<GfniPlanePairs>(registers, data, steps);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
