// The instruction-set targets of the x86-64 kernels, and the loads every
// path shares. Each macro is named for exactly the features it enables, in
// the order of its row's needs; "AVX512" stands for AVX-512 F, BW and VL
// together, which every row with AVX-512 has. A kernel carries the target
// of its row's class (no more than the row's predicate promises, see
// x86/engines.cpp), so the rest of the program needs no processor flags, and
// every helper whose target is a subset of a kernel's inlines into it.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <type_traits>

// 128-bit carry-less multiplication: PCLMULQDQ, with SSE4.1's extracts.
#define TAILSEEK_TARGET_PCLMUL_SSE41 __attribute__((target("pclmul,sse4.1")))
// PSHUFB alone: the 128-bit nibble look-ups.
#define TAILSEEK_TARGET_SSSE3 __attribute__((target("ssse3")))
// 256-bit integer vectors, without carry-less multiplication.
#define TAILSEEK_TARGET_AVX2 __attribute__((target("avx2")))
// AVX2 with GFNI's VEX forms: bit matrices at 256 bits.
#define TAILSEEK_TARGET_AVX2_GFNI __attribute__((target("avx2,gfni")))
// AVX2 with 128-bit PCLMULQDQ alone, as every row with AVX2 has it.
#define TAILSEEK_TARGET_AVX2_PCLMUL __attribute__((target("avx2,pclmul,sse4.1")))
// AVX2 with 256-bit VPCLMULQDQ.
#define TAILSEEK_TARGET_AVX2_VPCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
// AVX2 with 256-bit VPCLMULQDQ and GFNI's VEX forms.
#define TAILSEEK_TARGET_AVX2_GFNI_VPCLMUL \
  __attribute__((target("avx2,gfni,vpclmulqdq,pclmul,sse4.1")))
// AVX-512 F, BW and VL: 512-bit byte operations, and VL's three-way xor and
// masks on narrower vectors.
#define TAILSEEK_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))
// AVX-512 with 128-bit PCLMULQDQ alone.
#define TAILSEEK_TARGET_AVX512_PCLMUL \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,pclmul,sse4.1")))
// AVX-512 with 512-bit VPCLMULQDQ.
#define TAILSEEK_TARGET_AVX512_VPCLMUL \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1")))
// AVX-512 with VPCLMULQDQ, VBMI's byte permutations and GFNI's bit matrices.
#define TAILSEEK_TARGET_AVX512_VBMI_GFNI_VPCLMUL                                      \
  __attribute__((                                                                     \
      target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni,avx2,vpclmulqdq,pclmul,sse4." \
             "1")))
// On a kernel: every call inside it inlined, the traits' steps included.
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

// --- Loads, one helper per meaning ------------------------------------------
//
// Each at the least target that has its instructions (SSE2 is every x86-64
// processor's), so that every kernel wide enough may inline it.

// The 16 bytes at p.
inline __m128i load16(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 16 bytes at each of p0 .. p3, in lanes 0 .. 3: four streams side by side.
TAILSEEK_TARGET_AVX512 inline __m512i load_four_streams(const std::byte* p0, const std::byte* p1,
                                                        const std::byte* p2, const std::byte* p3) {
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
TAILSEEK_TARGET_AVX2 inline __m256i load_table(const std::array<T, kCount>& table) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}
template <class T, std::size_t kCount, std::enable_if_t<sizeof(T) * kCount == 64, int> = 0>
TAILSEEK_TARGET_AVX512 inline __m512i load_table(const std::array<T, kCount>& table) {
  return _mm512_loadu_si512(table.data());
}

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
