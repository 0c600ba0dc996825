// The x86-64 side of folding (fold_core.hpp): the instruction-set targets
// the engines carry, the 128-bit steps every width ends with (the reduction
// to 32 bits, Barrett's included), and the traits of the 128-, 256- and
// 512-bit widths. Each engine carries its own target, so the rest of the
// program needs no processor flags; nothing here runs until the engine's
// predicate (x86/engines.cpp) says the processor and the operating system
// allow it.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "constants.hpp"
#include "engines.hpp"
#include "fold_core.hpp"

#define TAILSEEK_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define TAILSEEK_TARGET_AVX2 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define TAILSEEK_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1")))
// And AVX-512 VBMI and GFNI, for byte permutations and GF(2) bit matrices.
#define TAILSEEK_TARGET_GFNI                                                          \
  __attribute__((                                                                     \
      target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni,avx2,vpclmulqdq,pclmul,sse4." \
             "1")))
// The short-stride kernels' (Crc32ByteStreamSteps), each no more than what
// its rows' predicates promise: SSSE3 for PSHUFB; AVX2 for 256-bit integer
// vectors, alone or with VEX-encoded GFNI; AVX-512 F and BW for 512-bit byte
// operations, VL for the three-way xor on narrower ones. Each is a subset of
// the targets above that name its features, so their helpers inline there.
#define TAILSEEK_TARGET_SSSE3 __attribute__((target("ssse3")))
#define TAILSEEK_TARGET_AVX2_SHUFFLES __attribute__((target("avx2")))
#define TAILSEEK_TARGET_AVX2_GFNI __attribute__((target("avx2,gfni")))
#define TAILSEEK_TARGET_AVX512BW __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))
// AVX2 with 128-bit PCLMULQDQ alone, as every row with AVX2 has it.
#define TAILSEEK_TARGET_AVX2_PCLMUL __attribute__((target("avx2,pclmul,sse4.1")))
// AVX-512 F/BW/VL with 128-bit PCLMULQDQ alone.
#define TAILSEEK_TARGET_AVX512_PCLMUL \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,pclmul,sse4.1")))
// AVX2 and 256-bit VPCLMULQDQ with GFNI's VEX forms, for GF(2) bit matrices.
#define TAILSEEK_TARGET_VPCLMUL_AVX2_GFNI \
  __attribute__((target("avx2,gfni,vpclmulqdq,pclmul,sse4.1")))
// On an engine: every call inside it inlined, the traits' steps included.
#define TAILSEEK_FLATTEN __attribute__((flatten))

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// (`__m512i __Y = __Y;`) and then warn about it where they are inlined; the
// value is fully overwritten. Code that calls them stands between
// TAILSEEK_INTRINSICS_BEGIN and TAILSEEK_INTRINSICS_END, and those two
// warnings stay on everywhere else.
#if defined(__GNUC__) && !defined(__clang__)
#define TAILSEEK_INTRINSICS_BEGIN                                                            \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define TAILSEEK_INTRINSICS_END _Pragma("GCC diagnostic pop")
#else
#define TAILSEEK_INTRINSICS_BEGIN
#define TAILSEEK_INTRINSICS_END
#endif

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

using crc32_constants::kBarrettMu;
using crc32_constants::kBarrettMu96;
using crc32_constants::kBarrettPolynomial;

// --- Loads, one helper per meaning ------------------------------------------
//
// Each at the least target that has its instructions (SSE2 is every x86-64
// processor's), so that every kernel wide enough may inline it.

// The 16 bytes at p.
inline __m128i load16(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 16 bytes at each of p0 .. p3, in lanes 0 .. 3: four streams side by side.
TAILSEEK_TARGET_AVX512BW inline __m512i load_four_streams(const std::byte* p0, const std::byte* p1,
                                                          const std::byte* p2,
                                                          const std::byte* p3) {
  __m512i v = _mm512_castsi128_si512(load16(p0));
  v = _mm512_inserti32x4(v, load16(p1), 1);
  v = _mm512_inserti32x4(v, load16(p2), 2);
  return _mm512_inserti32x4(v, load16(p3), 3);
}

// A table (indices, bit matrices, look-ups) as one vector of its size: 16,
// 32 or 64 bytes.
template <class T, std::size_t kCount, std::enable_if_t<sizeof(T) * kCount == 16, int> = 0>
inline __m128i load_table(const std::array<T, kCount>& table) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
}
template <class T, std::size_t kCount, std::enable_if_t<sizeof(T) * kCount == 32, int> = 0>
TAILSEEK_TARGET_AVX2_SHUFFLES inline __m256i load_table(const std::array<T, kCount>& table) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}
template <class T, std::size_t kCount, std::enable_if_t<sizeof(T) * kCount == 64, int> = 0>
TAILSEEK_TARGET_AVX512BW inline __m512i load_table(const std::array<T, kCount>& table) {
  return _mm512_loadu_si512(table.data());
}

// --- 128-bit steps, shared by every width's ending --------------------------

TAILSEEK_TARGET_PCLMUL inline __m128i pair128(FoldPair pair) {
  return _mm_set_epi64x(static_cast<long long>(pair.lower_degree),
                        static_cast<long long>(pair.upper_degree));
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

// a * b mod P: the carry-less product of a (32 bits) and b stored one bit up
// is the 64-bit reflected product in its place, which Barrett reduction
// brings mod P.
TAILSEEK_TARGET_PCLMUL inline std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                           _mm_cvtsi64_si128(static_cast<long long>(std::uint64_t{b} << 1)), 0x00);
  return barrett_reduce(product);
}

// The CRC register standing for the 128-bit accumulator `x` (the remainder
// of the message it stands for, times x^32): one fold to 96 bits, then
// Barrett reduction from there (see kBarrettMu96), three multiplications.
TAILSEEK_TARGET_PCLMUL inline std::uint32_t reduce128(__m128i x) {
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
TAILSEEK_TARGET_PCLMUL inline std::uint32_t finish128(__m128i x, const std::byte* data,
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
  TAILSEEK_TARGET_PCLMUL static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                     std::size_t size) {
    return finish128(xor_lanes(v), data, size);
  }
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
  TAILSEEK_TARGET_AVX2 static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                   std::size_t size) {
    return finish128(xor_lanes(v), data, size);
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
  TAILSEEK_TARGET_AVX512 static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                     std::size_t size) {
    return finish128(xor_lanes(v), data, size);
  }
};

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
