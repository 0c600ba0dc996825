// The x86-64 side of folding (fold_core.hpp): the 128-bit steps every width
// ends with (the reduction to 32 bits, Barrett's included), and the traits
// of the 128-, 256- and 512-bit widths, which fold/update.cpp and the long
// strides' chunk ends (long_strides/chunk_ends.hpp) build on. The targets
// are x86/targets.hpp's; nothing here runs until the engine's predicate
// (x86/engines.cpp) says the processor and the operating system allow it.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "constants.hpp"
#include "engines.hpp"
#include "fold_core.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

using crc32_constants::kBarrettMu;
using crc32_constants::kBarrettMu96;
using crc32_constants::kBarrettPolynomial;

// --- 128-bit steps, shared by every width's ending --------------------------

TAILSEEK_TARGET_PCLMUL_SSE41 inline __m128i pair128(FoldPair pair) {
  return _mm_set_epi64x(static_cast<long long>(pair.lower_degree),
                        static_cast<long long>(pair.upper_degree));
}

// acc folded forward by k's distance (not yet xored with anything).
TAILSEEK_TARGET_PCLMUL_SSE41 inline __m128i fold16(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

// Barrett reduction of the 64-bit value in the low half of `v` (reflected:
// the first 32 bits are the upper degrees) to its remainder mod P, which
// lands in bits 32-63.
TAILSEEK_TARGET_PCLMUL_SSE41 inline std::uint32_t barrett_reduce(__m128i v) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i p_mu = _mm_set_epi64x(static_cast<long long>(kBarrettMu),
                                      static_cast<long long>(kBarrettPolynomial));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(v, low32), p_mu, 0x10);  // quotient estimate
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), p_mu, 0x00);          // quotient * P
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(v, t), 1));
}

// a * b mod P: the carry-less product of a (32 bits) and b stored one bit up
// is the 64-bit reflected product in its place, which Barrett reduction
// brings mod P.
TAILSEEK_TARGET_PCLMUL_SSE41 inline std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                           _mm_cvtsi64_si128(static_cast<long long>(std::uint64_t{b} << 1)), 0x00);
  return barrett_reduce(product);
}

// The CRC register standing for the 128-bit accumulator `x` (the remainder
// of the message it stands for, times x^32): one fold to 96 bits, then
// Barrett reduction from there (see kBarrettMu96), three multiplications.
TAILSEEK_TARGET_PCLMUL_SSE41 inline std::uint32_t reduce128(__m128i x) {
  // 128 -> 96 bits: the upper-degree half times x^96, folded onto the lower.
  const __m128i k96 = _mm_cvtsi64_si128(static_cast<long long>(kFold128.lower_degree));
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k96, 0x00));
  // x now holds V in bits 0-95, bit i the coefficient of x^(95 - i). The
  // quotient, the part of (bits 0-63) * mu from x^64 up, is the product's
  // low half (reflected, the upper degrees come first), and V - quotient * P
  // clears bits 0-63, leaving the remainder in 32-bit element 2.
  const __m128i p_mu = _mm_set_epi64x(static_cast<long long>(kBarrettMu96),
                                      static_cast<long long>(kBarrettPolynomial));
  const __m128i quotient = _mm_clmulepi64_si128(x, p_mu, 0x10);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(quotient, p_mu, 0x00));
  return static_cast<std::uint32_t>(_mm_extract_epi32(x, 2));
}

// Folds the remaining whole 16-byte blocks into `x`, then finishes with the
// portable engine on what is left (under 16 bytes).
TAILSEEK_TARGET_PCLMUL_SSE41 inline std::uint32_t finish128(__m128i x, const std::byte* data,
                                                            std::size_t size) {
  const __m128i k128 = pair128(kFold128);
  for (; size >= 16; data += 16, size -= 16) x = _mm_xor_si128(fold16(x, k128), load16(data));
  const std::uint32_t checksum = ~reduce128(x);
  return size == 0 ? checksum : crc32_update_portable(checksum, data, size);
}

// --- The widths -------------------------------------------------------------
//
// Each: the traits fold_update wants (see fold_core.hpp), and
//   xor_lanes(v)            the lanes xored into one
// on which finish128 ends every width alike.

struct Width128 {
  using Vector = __m128i;
  static constexpr std::size_t kLanes = 1;

  TAILSEEK_TARGET_PCLMUL_SSE41 static void load(Vector& v, const std::byte* p) { v = load16(p); }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void add_preset(Vector& v, std::uint32_t reg) {
    v = _mm_xor_si128(v, _mm_cvtsi32_si128(static_cast<int>(reg)));
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void broadcast(Vector& v, const FoldPair& pair) {
    v = pair128(pair);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void fold(Vector& acc, const Vector& k, const Vector& data) {
    acc = _mm_xor_si128(fold16(acc, k), data);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm_xor_si128(a, b);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static __m128i xor_lanes(const Vector& v) { return v; }
  TAILSEEK_TARGET_PCLMUL_SSE41 static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                           std::size_t size) {
    return finish128(xor_lanes(v), data, size);
  }
};

struct Width256 {
  using Vector = __m256i;
  static constexpr std::size_t kLanes = 2;

  TAILSEEK_TARGET_AVX2_VPCLMUL static void load(Vector& v, const std::byte* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void add_preset(Vector& v, std::uint32_t reg) {
    v = _mm256_xor_si256(v, _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0));
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void broadcast(Vector& v, const FoldPair& pair) {
    v = _mm256_broadcastsi128_si256(pair128(pair));
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs));
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void fold(Vector& acc, const Vector& k, const Vector& data) {
    acc = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                                            _mm256_clmulepi64_epi128(acc, k, 0x11)),
                           data);
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_xor_si256(a, b);
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static __m128i xor_lanes(const Vector& v) {
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                           std::size_t size) {
    return finish128(xor_lanes(v), data, size);
  }
};

struct Width512 {
  using Vector = __m512i;
  static constexpr std::size_t kLanes = 4;

  TAILSEEK_TARGET_AVX512_VPCLMUL static void load(Vector& v, const std::byte* p) {
    v = _mm512_loadu_si512(reinterpret_cast<const void*>(p));
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void add_preset(Vector& v, std::uint32_t reg) {
    v = _mm512_xor_si512(v, _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void broadcast(Vector& v, const FoldPair& pair) {
    v = _mm512_broadcast_i32x4(pair128(pair));
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = _mm512_loadu_si512(reinterpret_cast<const void*>(pairs));
  }
  // The three-way xor in one instruction (0x96: a ^ b ^ c).
  TAILSEEK_TARGET_AVX512_VPCLMUL static void fold(Vector& acc, const Vector& k,
                                                  const Vector& data) {
    acc = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                    _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_xor_si512(a, b);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static __m128i xor_lanes(const Vector& v) {
    return _mm_ternarylogic_epi64(
        _mm512_castsi512_si128(v), _mm512_extracti32x4_epi32(v, 1),
        _mm_xor_si128(_mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3)), 0x96);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                             std::size_t size) {
    return finish128(xor_lanes(v), data, size);
  }
};

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
