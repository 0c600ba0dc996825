// CRC-32 by carry-less multiplication: one folding core for 128-, 256- and
// 512-bit vectors.
//
// Folding, in short. A CRC only needs the message modulo P, and a 128-bit
// block A that stands d bits before a later block B can be replaced by
// A * x^d mod P xored into B without changing the remainder. Split A into
// its upper-degree half H and lower-degree half L (64 bits each):
//   A * x^d = H * x^(d+64) + L * x^d,
// so two carry-less multiplications of 64 by 32 bits, by x^(d+64) mod P and
// x^d mod P, give a 96-bit value congruent to A * x^d (the constants are
// stored so that the product lands aligned with B, see fold_constant). Each
// accumulator folds its block forward over the distance the loop advances,
// with several accumulators in flight so the multiplier's latency is hidden;
// at the end every 128-bit lane is folded onto the last one, which is reduced
// to 64 bits and then to the 32-bit remainder by Barrett reduction: with
// mu = floor(x^64 / P), the quotient of a 64-bit value V by P is the upper
// part of (upper part of V) * mu, so V mod P = V - quotient * P needs two
// more multiplications and no division.
//
// The preset is applied by xoring the inverted running checksum into the
// first 32 bits; tails shorter than a 16-byte block go to the portable engine.
//
// References: V. Gopal et al., "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ Instruction", Intel, 2009, for folding and the Barrett
// step; Intel's ISA-L (crc/) and libdeflate (lib/x86/) show the same method
// on wider vectors.
//
// The layout: fold_update is the core, written once over a width's traits
// (Width128, Width256, Width512: load, fold, constants, lanes); an engine is
// a function with the width's instruction-set target that calls it, marked
// flatten so the traits' small functions are inlined into it. The core and
// the traits take vectors by reference: the core itself has no target, and
// passing a 256- or 512-bit vector by value there would change the calling
// convention. Each engine carries its own target, so the rest of the program
// needs no processor flags; nothing here runs until cpu_features() says the
// processor and the operating system allow it.
#pragma once

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// (`__m512i __Y = __Y;`) and then warn about it where they are inlined; the
// value is fully overwritten, so the warning says nothing about the code
// that includes this header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "constants.hpp"
#include "engines.hpp"

#define TAILSEEK_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define TAILSEEK_TARGET_AVX2 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define TAILSEEK_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1")))
// And AVX-512 VBMI and GFNI, for byte permutations and GF(2) bit matrices.
#define TAILSEEK_TARGET_GFNI                                                          \
  __attribute__((                                                                     \
      target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni,avx2,vpclmulqdq,pclmul,sse4." \
             "1")))
// On an engine: every call inside it inlined, the traits' steps included.
#define TAILSEEK_FLATTEN __attribute__((flatten))

namespace tailseek::x86 {

using crc32_constants::fold_constant;
using crc32_constants::kBarrettMu;
using crc32_constants::kBarrettPolynomial;

// The two constants of a fold over d bits, as a 128-bit lane in memory: the
// lower 64 bits multiply the upper-degree half (x^(d+32) mod P), the upper 64
// bits the lower-degree half (x^(d-32) mod P). The halves swap places in
// reflected storage: the first bytes of a block carry the highest degrees.
struct FoldPair {
  long long upper_degree;
  long long lower_degree;
};
static_assert(sizeof(FoldPair) == 16, "one 128-bit lane: arrays of pairs load as vectors");

constexpr FoldPair fold_over(std::size_t bits) {
  return {static_cast<long long>(fold_constant(bits + 32)),
          static_cast<long long>(fold_constant(bits - 32))};
}

// x^160, x^96: one 16-byte block onward, and 128 -> 96 bits in the reduction.
inline constexpr FoldPair kFold128 = fold_over(128);
static_assert(kFold128.upper_degree == 0x1751997D0 && kFold128.lower_degree == 0x0CCAA009E,
              "x^160 and x^96 mod P, as published");
// x^544, x^480: the 128-bit engine's step of four blocks (the published pair
// guards the others, which fold_over derives the same way).
static_assert(fold_over(512).upper_degree == 0x154442BD4 &&
                  fold_over(512).lower_degree == 0x1C6E41596,
              "x^544 and x^480 mod P, as published");
// x^64: reduces the 96-bit value left after the last fold to 64 bits.
inline constexpr long long kFold64 = static_cast<long long>(fold_constant(64));

// A fold over no distance: x^32 and x^(-32) = x^(2^32 - 1 - 32) mod P (x has
// order 2^32 - 1). It gives a value congruent to the block itself, so the
// last block goes through the same step as the others.
inline constexpr FoldPair kFoldNone = {static_cast<long long>(fold_constant(32)),
                                       static_cast<long long>(fold_constant(0xFFFFFFFFu - 32))};

// The pairs that fold every lane of kAccumulators accumulators of kLanes
// lanes straight onto the very last lane: lane b of the last kBlocks 16-byte
// blocks goes over (kBlocks - 1 - b) * 128 bits, by x^((kBlocks-1-b)*128 + 32)
// and x^((kBlocks-1-b)*128 - 32) mod P, the last block by kFoldNone. The
// table is written twice over, so that accumulators standing in rotated
// order find theirs at one offset from a single starting point.
template <std::size_t kAccumulators, std::size_t kLanes>
inline constexpr auto kOntoLastTwice = [] {
  constexpr std::size_t kBlocks = kAccumulators * kLanes;
  std::array<FoldPair, 2 * kBlocks> pairs{};
  for (std::size_t b = 0; b < kBlocks; ++b) {
    pairs[b] = b + 1 < kBlocks ? fold_over((kBlocks - 1 - b) * 128) : kFoldNone;
    pairs[kBlocks + b] = pairs[b];
  }
  return pairs;
}();

// body(std::integral_constant<std::size_t, j>{}) for j = 0 .. kCount - 1,
// each index a constant, so arrays indexed by it stay in registers.
template <class Body, std::size_t... kIndex>
[[gnu::always_inline]] inline void for_each_index(Body& body, std::index_sequence<kIndex...>) {
  (body(std::integral_constant<std::size_t, kIndex>{}), ...);
}
template <std::size_t kCount, class Body>
[[gnu::always_inline]] inline void for_each_index(Body&& body) {
  for_each_index(body, std::make_index_sequence<kCount>{});
}

// --- 128-bit steps, shared by every width's ending --------------------------

TAILSEEK_TARGET_PCLMUL inline __m128i load16(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TAILSEEK_TARGET_PCLMUL inline __m128i pair128(FoldPair pair) {
  return _mm_set_epi64x(pair.lower_degree, pair.upper_degree);
}

// acc folded forward by k's distance (not yet xored with anything).
TAILSEEK_TARGET_PCLMUL inline __m128i fold16(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

// Barrett reduction of the 64-bit value in the low half of `v` (reflected:
// the first 32 bits are the upper degrees) to its remainder mod P, which
// lands in bits 32-63.
TAILSEEK_TARGET_PCLMUL inline std::uint32_t barrett_reduce(__m128i v) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i p_mu = _mm_set_epi64x(static_cast<long long>(kBarrettMu),
                                      static_cast<long long>(kBarrettPolynomial));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(v, low32), p_mu, 0x10);  // quotient estimate
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), p_mu, 0x00);          // quotient * P
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(v, t), 1));
}

// The CRC register standing for the 128-bit accumulator `x` (the remainder
// of the message it stands for, times x^32).
TAILSEEK_TARGET_PCLMUL inline std::uint32_t reduce128(__m128i x) {
  // 128 -> 96 bits: the upper-degree half times x^96, folded onto the lower.
  const __m128i k96 = _mm_cvtsi64_si128(kFold128.lower_degree);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k96, 0x00));
  // 96 -> 64 bits: the upper 32 bits times x^64.
  const __m128i k64 = _mm_cvtsi64_si128(kFold64);
  const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));
  return barrett_reduce(x);
}

// Folds the remaining whole 16-byte blocks into `x`, then finishes with the
// portable engine on what is left (under 16 bytes).
TAILSEEK_TARGET_PCLMUL inline std::uint32_t finish128(__m128i x, const std::byte* data,
                                                      std::size_t size) {
  const __m128i k128 = pair128(kFold128);
  for (; size >= 16; data += 16, size -= 16) x = _mm_xor_si128(fold16(x, k128), load16(data));
  const std::uint32_t checksum = ~reduce128(x);
  return size == 0 ? checksum : crc32_update_portable(checksum, data, size);
}

// --- The widths -------------------------------------------------------------
//
// Each: the vector type, its 128-bit lanes, and
//   load(v, p)              v = the bytes at p
//   add_preset(v, reg)      v ^= reg in the first 32 bits
//   broadcast(v, pair)      the same fold pair in every lane
//   load_pairs(v, pairs)    lane l takes pairs[l]
//   fold(acc, k, data)      acc = acc folded by k's distance, xored with data
//   xor_into(a, b)          a ^= b
//   xor_lanes(v)            the lanes xored into one

struct Width128 {
  using Vector = __m128i;
  static constexpr std::size_t kLanes = 1;

  TAILSEEK_TARGET_PCLMUL static void load(Vector& v, const std::byte* p) { v = load16(p); }
  TAILSEEK_TARGET_PCLMUL static void add_preset(Vector& v, std::uint32_t reg) {
    v = _mm_xor_si128(v, _mm_cvtsi32_si128(static_cast<int>(reg)));
  }
  TAILSEEK_TARGET_PCLMUL static void broadcast(Vector& v, const FoldPair& pair) {
    v = pair128(pair);
  }
  TAILSEEK_TARGET_PCLMUL static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
  }
  TAILSEEK_TARGET_PCLMUL static void fold(Vector& acc, const Vector& k, const Vector& data) {
    acc = _mm_xor_si128(fold16(acc, k), data);
  }
  TAILSEEK_TARGET_PCLMUL static void xor_into(Vector& a, const Vector& b) {
    a = _mm_xor_si128(a, b);
  }
  TAILSEEK_TARGET_PCLMUL static __m128i xor_lanes(const Vector& v) { return v; }
};

struct Width256 {
  using Vector = __m256i;
  static constexpr std::size_t kLanes = 2;

  TAILSEEK_TARGET_AVX2 static void load(Vector& v, const std::byte* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  TAILSEEK_TARGET_AVX2 static void add_preset(Vector& v, std::uint32_t reg) {
    v = _mm256_xor_si256(v, _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0));
  }
  TAILSEEK_TARGET_AVX2 static void broadcast(Vector& v, const FoldPair& pair) {
    v = _mm256_broadcastsi128_si256(pair128(pair));
  }
  TAILSEEK_TARGET_AVX2 static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs));
  }
  TAILSEEK_TARGET_AVX2 static void fold(Vector& acc, const Vector& k, const Vector& data) {
    acc = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                                            _mm256_clmulepi64_epi128(acc, k, 0x11)),
                           data);
  }
  TAILSEEK_TARGET_AVX2 static void xor_into(Vector& a, const Vector& b) {
    a = _mm256_xor_si256(a, b);
  }
  TAILSEEK_TARGET_AVX2 static __m128i xor_lanes(const Vector& v) {
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }
};

struct Width512 {
  using Vector = __m512i;
  static constexpr std::size_t kLanes = 4;

  TAILSEEK_TARGET_AVX512 static void load(Vector& v, const std::byte* p) {
    v = _mm512_loadu_si512(reinterpret_cast<const void*>(p));
  }
  TAILSEEK_TARGET_AVX512 static void add_preset(Vector& v, std::uint32_t reg) {
    v = _mm512_xor_si512(v, _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  }
  TAILSEEK_TARGET_AVX512 static void broadcast(Vector& v, const FoldPair& pair) {
    v = _mm512_broadcast_i32x4(pair128(pair));
  }
  TAILSEEK_TARGET_AVX512 static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = _mm512_loadu_si512(reinterpret_cast<const void*>(pairs));
  }
  // The three-way xor in one instruction (0x96: a ^ b ^ c).
  TAILSEEK_TARGET_AVX512 static void fold(Vector& acc, const Vector& k, const Vector& data) {
    acc = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                    _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
  }
  TAILSEEK_TARGET_AVX512 static void xor_into(Vector& a, const Vector& b) {
    a = _mm512_xor_si512(a, b);
  }
  TAILSEEK_TARGET_AVX512 static __m128i xor_lanes(const Vector& v) {
    return _mm_ternarylogic_epi64(
        _mm512_castsi512_si128(v), _mm512_extracti32x4_epi32(v, 1),
        _mm_xor_si128(_mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3)), 0x96);
  }
};

// --- The core ---------------------------------------------------------------

// The CRC-32 of `size` bytes (at least kAccumulators vectors) continuing from
// `checksum`. kAccumulators vectors are fed side by side, each folded over
// all of them per step. The `left` whole vectors after the last step go to
// the first `left` accumulators (so each fold stays independent of the
// others), which makes those the newest; then every lane of every
// accumulator is folded straight onto the very last lane at once, each over
// its own distance, and the results xored pairwise: one multiplication deep
// instead of a chain. Called only from an engine with W's target.
template <class W, std::size_t kAccumulators>
[[gnu::always_inline]] inline std::uint32_t fold_update(std::uint32_t checksum,
                                                        const std::byte* data, std::size_t size) {
  static_assert((kAccumulators & (kAccumulators - 1)) == 0, "pairwise xor at the end");
  using Vector = typename W::Vector;
  constexpr std::size_t kBytes = 16 * W::kLanes;
  constexpr std::size_t kStep = kAccumulators * kBytes;
  // x^(8 * kStep + 32), x^(8 * kStep - 32): each accumulator over one step.
  constexpr FoldPair kStepPair = fold_over(8 * kStep);

  Vector acc[kAccumulators];
  for_each_index<kAccumulators>([&](auto j) { W::load(acc[j], data + j * kBytes); });
  W::add_preset(acc[0], ~checksum);
  data += kStep;
  size -= kStep;
  Vector k_step;
  W::broadcast(k_step, kStepPair);
  for (; size >= kStep; data += kStep, size -= kStep) {
    for_each_index<kAccumulators>([&](auto j) {
      Vector block;
      W::load(block, data + j * kBytes);
      W::fold(acc[j], k_step, block);
    });
  }
  // Vector j left stands one step after accumulator j.
  const std::size_t left = size / kBytes;
  for_each_index<kAccumulators - 1>([&](auto j) {
    if (j < left) {
      Vector block;
      W::load(block, data + j * kBytes);
      W::fold(acc[j], k_step, block);
    }
  });
  data += left * kBytes;
  size -= left * kBytes;
  // Oldest first, the accumulators now stand acc[left], ...,
  // acc[kAccumulators - 1], acc[0], ..., acc[left - 1].
  const FoldPair* pairs =
      kOntoLastTwice<kAccumulators, W::kLanes>.data() + (kAccumulators - left) * W::kLanes;
  Vector zero;
  W::broadcast(zero, FoldPair{0, 0});
  for_each_index<kAccumulators>([&](auto j) {
    Vector k;
    W::load_pairs(k, pairs + j * W::kLanes);
    W::fold(acc[j], k, zero);
  });
  for_each_index<kAccumulators / 2>([&](auto j) { W::xor_into(acc[2 * j], acc[2 * j + 1]); });
  if constexpr (kAccumulators >= 4) {
    for_each_index<kAccumulators / 4>([&](auto j) { W::xor_into(acc[4 * j], acc[4 * j + 2]); });
  }
  if constexpr (kAccumulators >= 8) {
    for_each_index<kAccumulators / 8>([&](auto j) { W::xor_into(acc[8 * j], acc[8 * j + 4]); });
  }
  static_assert(kAccumulators <= 8, "the pairwise xor above goes three levels deep");
  return finish128(W::xor_lanes(acc[0]), data, size);
}

}  // namespace tailseek::x86
