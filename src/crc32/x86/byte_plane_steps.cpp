// The zero scan's short strides as sixteen streams in one ZMM register, fed
// four bytes a step by Galois-field affine transforms (GFNI). Compiled only
// for x86-64 targets.
//
// Feeding four bytes is a linear map over GF(2): reg' = F(reg xor word),
// with F(u) = T3[u0] ^ T2[u1] ^ T1[u2] ^ T0[u3] for the slice tables T and
// the bytes u0..u3 of u. In byte planes (x86/byte_planes.hpp) F is two
// unpacks, two permutes, four affine transforms and three xors for 64
// bytes (x86/byte_plane_spreads.hpp), where the tables need 64 look-ups.
// One step after another, though, every transform waits for the last: two
// steps to a link of the chain (F(F(fed)) ^ F(word), with F(fed) worked out
// beside it only for the zero test) cost four more transforms a step and
// halve the wait.
//
// Data comes 16 bytes per stream at a time, four streams to a vector; two
// two-table byte permutations (VPERMT2B) and a lane shuffle turn them into
// the planes of each step.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12 at -O3, over 1 MiB in cache:
// 3.3 ns a step of the sixteen streams (19 GB/s), 1.4 times as fast as one
// step to a link; the scan at chunk 1 3.8 times as fast as with the
// table-driven streams. Two sets side by side (x86/stream_planes.hpp) in
// place of one: 18.1 -> 18.8 GB/s, the same within noise.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "x86/byte_plane_spreads.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/stream_planes.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

static_assert(x86::kPlaneStreams == 16, "two halves of eight streams");

// The data of two steps from four 64-byte vectors of four streams' 16 bytes
// each (streams 4q .. 4q + 3 in vector q, lane by lane): byte 8j + p of the
// first 256 bits is byte 4s + j of stream p, of the second byte 4s + 4 + j,
// for steps s and s + 1 of streams 0 .. 7 (vectors 0 and 1 as one table of
// 128 bytes).
constexpr std::array<std::uint8_t, 64> two_steps_index(int s) {
  std::array<std::uint8_t, 64> index{};
  for (int half = 0; half < 2; ++half) {
    for (int j = 0; j < 4; ++j) {
      for (int p = 0; p < 8; ++p) {
        index[32 * half + 8 * j + p] =
            static_cast<std::uint8_t>(16 * p + 4 * (s + half) + j);  // 16p crosses into vector 1
      }
    }
  }
  return index;
}
inline constexpr auto kStepsZeroOne = two_steps_index(0);
inline constexpr auto kStepsTwoThree = two_steps_index(2);

struct Gfni512 {
  static constexpr std::size_t kStreams = x86::kPlaneStreams;
  static constexpr x86::GroupFeed kGroupFeed = x86::GroupFeed::kInPairs;
  using Registers = __m512i;
  using Words = __m512i[4];
  struct Pair {
    __m512i fed, once, fed_once, next;
  };

  // Sixteen bytes of streams data[0] .. data[3] from `offset`, one stream per
  // 128-bit lane.
  TAILSEEK_TARGET_GFNI static __m512i load_four(const std::byte* const* data, std::size_t offset) {
    return x86::load_four_streams(data[0] + offset, data[1] + offset, data[2] + offset,
                                  data[3] + offset);
  }

  TAILSEEK_TARGET_GFNI static void load_registers(Registers& regs, const std::uint32_t* registers) {
    regs =
        _mm512_permutexvar_epi8(x86::load_table(x86::kRowToPlanes), _mm512_loadu_si512(registers));
  }
  TAILSEEK_TARGET_GFNI static void store_registers(const Registers& regs,
                                                   std::uint32_t* registers) {
    _mm512_storeu_si512(registers,
                        _mm512_permutexvar_epi8(x86::load_table(x86::kPlanesToRow), regs));
  }

  TAILSEEK_TARGET_GFNI static void load_words(Words& words, const std::byte* const* data,
                                              std::size_t offset) {
    const __m512i q0 = load_four(data, offset);
    const __m512i q1 = load_four(data + 4, offset);
    const __m512i q2 = load_four(data + 8, offset);
    const __m512i q3 = load_four(data + 12, offset);
    // Streams 0-7 from q0 and q1, streams 8-15 from q2 and q3, two steps at
    // a time; then each step's half of both.
    const __m512i steps01 = x86::load_table(kStepsZeroOne);
    const __m512i steps23 = x86::load_table(kStepsTwoThree);
    const __m512i low01 = _mm512_permutex2var_epi8(q0, steps01, q1);
    const __m512i high01 = _mm512_permutex2var_epi8(q2, steps01, q3);
    const __m512i low23 = _mm512_permutex2var_epi8(q0, steps23, q1);
    const __m512i high23 = _mm512_permutex2var_epi8(q2, steps23, q3);
    words[0] = _mm512_shuffle_i64x2(low01, high01, 0x44);
    words[1] = _mm512_shuffle_i64x2(low01, high01, 0xEE);
    words[2] = _mm512_shuffle_i64x2(low23, high23, 0x44);
    words[3] = _mm512_shuffle_i64x2(low23, high23, 0xEE);
  }

  // The four spreads of the planes (x86/byte_plane_spreads.hpp).
  TAILSEEK_TARGET_GFNI static void spread(const __m512i& planes, __m512i (&spreads)[4]) {
    spreads[0] = _mm512_unpacklo_epi64(planes, planes);
    spreads[1] = _mm512_unpackhi_epi64(planes, planes);
    spreads[2] = _mm512_permutex_epi64(planes, 0x0A);
    spreads[3] = _mm512_permutex_epi64(planes, 0x5F);
  }
  // The map given by `matrices` of the planes spread.
  TAILSEEK_TARGET_GFNI static void apply(const __m512i (&spreads)[4],
                                         const x86::SpreadMatrices& matrices, __m512i& out) {
    __m512i terms[4];
    for (std::size_t m = 0; m < 4; ++m) {
      terms[m] = _mm512_gf2p8affine_epi64_epi8(spreads[m], x86::load_table(matrices[m]), 0);
    }
    // 0x96: a ^ b ^ c.
    out = _mm512_ternarylogic_epi64(terms[0], terms[1], _mm512_xor_si512(terms[2], terms[3]), 0x96);
  }

  TAILSEEK_TARGET_GFNI static void feed_pair(Pair& pair, const Registers& regs, const __m512i& w0,
                                             const __m512i& w1) {
    pair.fed = _mm512_xor_si512(regs, w0);
    __m512i spreads[4];
    spread(pair.fed, spreads);
    __m512i twice;
    apply(spreads, x86::kStepOnce, pair.once);
    apply(spreads, x86::kStepTwice, twice);
    spread(w1, spreads);
    __m512i data_once;
    apply(spreads, x86::kStepOnce, data_once);
    pair.fed_once = _mm512_xor_si512(pair.once, w1);
    pair.next = _mm512_xor_si512(twice, data_once);
  }

  TAILSEEK_TARGET_GFNI static std::uint64_t zero_bytes(const __m512i& v) {
    return _mm512_testn_epi8_mask(v, v);
  }
  TAILSEEK_TARGET_GFNI static bool may_become_zero(const Registers& regs, const __m512i& fed) {
    // A byte of min(reg, fed) is zero where either is.
    return x86::may_become_zero_in_planes(zero_bytes(regs), zero_bytes(_mm512_min_epu8(regs, fed)));
  }
  TAILSEEK_TARGET_GFNI static bool becomes_zero(const Registers& regs, const __m512i& fed) {
    return x86::becomes_zero_in_planes(zero_bytes(regs), zero_bytes(fed));
  }
};

}  // namespace

TAILSEEK_TARGET_GFNI TAILSEEK_FLATTEN std::size_t byte_plane_steps_gfni(
    std::uint32_t* registers, const std::byte* const* data, std::size_t steps) {
  return x86::feed_streams<Gfni512>(registers, data, steps);
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
