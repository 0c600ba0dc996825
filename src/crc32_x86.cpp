// The x86-64 engines: CRC-32 by carry-less multiplication.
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
// at the end they are folded into one 128-bit value, which is reduced to 64
// bits and then to the 32-bit remainder by Barrett reduction: with
// mu = floor(x^64 / P), the quotient of a 64-bit value V by P is the upper
// part of (upper part of V) * mu, so V mod P = V - quotient * P needs two more
// multiplications and no division.
//
// The preset is applied by xoring the inverted running checksum into the
// first 32 bits; tails shorter than a block go to the portable engine.
//
// Each function carries its own instruction-set target, so the rest of the
// program needs no processor flags and runs anywhere; nothing here runs
// until the cpuid checks below say the processor and the operating system
// allow it.
#include <array>
#include <cstring>

#include "constants.hpp"
#include "engines.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// (`__m512i __Y = __Y;`) and then warn about it where they are inlined; the
// value is fully overwritten, so the warning says nothing about this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define TAILSEEK_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define TAILSEEK_TARGET_AVX2 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define TAILSEEK_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1")))

namespace tailseek {
namespace {

using crc32_constants::fold_constant;
using crc32_constants::kBarrettMu;
using crc32_constants::kBarrettPolynomial;

// The two constants of a fold over `bits` bits, as a 128-bit lane: the lower
// 64 bits multiply the upper-degree half (x^(bits+32) mod P), the upper 64
// bits the lower-degree half (x^(bits-32) mod P). The halves swap places in
// reflected storage: the first bytes of a block carry the highest degrees.
struct FoldPair {
  long long upper_degree;
  long long lower_degree;
};
constexpr FoldPair fold_over(unsigned bits) {
  return {static_cast<long long>(fold_constant(bits + 32)),
          static_cast<long long>(fold_constant(bits - 32))};
}
// Each pair is x^(d+32) mod P and x^(d-32) mod P for a fold over d bits:
constexpr FoldPair kFold128 = fold_over(128);    // x^160, x^96: one 16-byte block
constexpr FoldPair kFold256 = fold_over(256);    // x^288, x^224: one 32-byte block
constexpr FoldPair kFold384 = fold_over(384);    // x^416, x^352: three 16-byte blocks
constexpr FoldPair kFold512 = fold_over(512);    // x^544, x^480: one 64-byte block
constexpr FoldPair kFold1024 = fold_over(1024);  // x^1056, x^992: four 32-byte accumulators
constexpr FoldPair kFold4096 = fold_over(4096);  // x^4128, x^4064: eight 64-byte accumulators
// Accumulator j of eight onto the last one, over (7 - j) * 64 bytes:
// x^(512(7-j)+32) and x^(512(7-j)-32) mod P. The last four serve four
// accumulators too (entry 3: x^2080, x^2016, a step of 256 bytes).
constexpr FoldPair kFoldAccumulator[7] = {
    fold_over(7 * 512), fold_over(6 * 512), fold_over(5 * 512), fold_over(4 * 512),
    fold_over(3 * 512), fold_over(2 * 512), fold_over(1 * 512)};

// x^64 mod P: reduces the 96-bit value left after the last fold to 64 bits.
constexpr long long kFold64 = static_cast<long long>(fold_constant(64));

TAILSEEK_TARGET_PCLMUL inline __m128i load16(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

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

TAILSEEK_TARGET_PCLMUL inline __m128i fold_pair128(FoldPair pair) {
  return _mm_set_epi64x(pair.lower_degree, pair.upper_degree);
}

// Folds the remaining whole 16-byte blocks into `x`, then finishes with the
// portable engine on what is left (under 16 bytes).
TAILSEEK_TARGET_PCLMUL std::uint32_t finish128(__m128i x, const std::byte* data, std::size_t size) {
  const __m128i k128 = fold_pair128(kFold128);
  for (; size >= 16; data += 16, size -= 16) x = _mm_xor_si128(fold16(x, k128), load16(data));
  const std::uint32_t checksum = ~reduce128(x);
  return size == 0 ? checksum : crc32_update_portable(checksum, data, size);
}

// --- 512 bits per step: VPCLMULQDQ on AVX-512 registers -------------------

TAILSEEK_TARGET_AVX512 inline __m512i load64(const std::byte* p) {
  return _mm512_loadu_si512(reinterpret_cast<const void*>(p));
}

TAILSEEK_TARGET_AVX512 inline __m512i fold_pair512(FoldPair pair) {
  return _mm512_set_epi64(pair.lower_degree, pair.upper_degree, pair.lower_degree,
                          pair.upper_degree, pair.lower_degree, pair.upper_degree,
                          pair.lower_degree, pair.upper_degree);
}

// acc folded forward by k's distance, xored with `data`.
TAILSEEK_TARGET_AVX512 inline __m512i fold64(__m512i acc, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
}

// --- 256 bits per step: VPCLMULQDQ on AVX2 registers ----------------------

TAILSEEK_TARGET_AVX2 inline __m256i load32(const std::byte* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TAILSEEK_TARGET_AVX2 inline __m256i fold_pair256(FoldPair pair) {
  return _mm256_set_epi64x(pair.lower_degree, pair.upper_degree, pair.lower_degree,
                           pair.upper_degree);
}

TAILSEEK_TARGET_AVX2 inline __m256i fold32(__m256i acc, __m256i k, __m256i data) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                                           _mm256_clmulepi64_epi128(acc, k, 0x11)),
                          data);
}

// Processor support, asked once.
struct CpuSupport {
  bool pclmul = false;
  bool avx2_vpclmul = false;
  bool avx512_vpclmul = false;
};

// XCR0, the register in which the operating system says which register
// states it saves on a task switch (and so which registers a program may use).
std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return (std::uint64_t{high} << 32) | low;
}

CpuSupport detect_cpu_support() {
  CpuSupport support;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return support;
  const bool pclmul = ecx & (1u << 1);
  const bool sse41 = ecx & (1u << 19);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  support.pclmul = pclmul && sse41;
  if (!support.pclmul || !osxsave || !avx) return support;

  const std::uint64_t xcr0 = read_xcr0();
  const bool ymm_state = (xcr0 & 0x6) == 0x6;    // SSE and AVX state
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;  // and opmask, upper ZMM halves, ZMM16-31
  if (__get_cpuid_max(0, nullptr) < 7) return support;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool avx2 = ebx & (1u << 5);
  const bool avx512f = ebx & (1u << 16);
  const bool avx512bw = ebx & (1u << 30);
  const bool avx512vl = ebx & (1u << 31);
  const bool vpclmul = ecx & (1u << 10);
  support.avx2_vpclmul = ymm_state && avx2 && vpclmul;
  support.avx512_vpclmul = support.avx2_vpclmul && zmm_state && avx512f && avx512bw && avx512vl;
  return support;
}

const CpuSupport& cpu_support() {
  static const CpuSupport support = detect_cpu_support();
  return support;
}

}  // namespace

bool pclmul_supported() { return cpu_support().pclmul; }
bool vpclmul_avx2_supported() { return cpu_support().avx2_vpclmul; }
bool vpclmul_avx512_supported() { return cpu_support().avx512_vpclmul; }

TAILSEEK_TARGET_PCLMUL std::uint32_t crc32_update_pclmul(std::uint32_t checksum,
                                                         const std::byte* data, std::size_t size) {
  if (size < 64) return crc32_update_portable(checksum, data, size);
  // Four accumulators over 64 bytes each step.
  __m128i x0 = _mm_xor_si128(load16(data), _mm_cvtsi32_si128(static_cast<int>(~checksum)));
  __m128i x1 = load16(data + 16), x2 = load16(data + 32), x3 = load16(data + 48);
  data += 64;
  size -= 64;
  const __m128i k512 = fold_pair128(kFold512);
  for (; size >= 64; data += 64, size -= 64) {
    x0 = _mm_xor_si128(fold16(x0, k512), load16(data));
    x1 = _mm_xor_si128(fold16(x1, k512), load16(data + 16));
    x2 = _mm_xor_si128(fold16(x2, k512), load16(data + 32));
    x3 = _mm_xor_si128(fold16(x3, k512), load16(data + 48));
  }
  const __m128i k128 = fold_pair128(kFold128);
  x0 = _mm_xor_si128(fold16(x0, k128), x1);
  x0 = _mm_xor_si128(fold16(x0, k128), x2);
  x0 = _mm_xor_si128(fold16(x0, k128), x3);
  return finish128(x0, data, size);
}

TAILSEEK_TARGET_AVX2 std::uint32_t crc32_update_vpclmul_avx2(std::uint32_t checksum,
                                                             const std::byte* data,
                                                             std::size_t size) {
  if (size < 256) return crc32_update_pclmul(checksum, data, size);
  // Four accumulators of two lanes over 128 bytes each step.
  __m256i y0 = _mm256_xor_si256(
      load32(data), _mm256_setr_epi32(static_cast<int>(~checksum), 0, 0, 0, 0, 0, 0, 0));
  __m256i y1 = load32(data + 32), y2 = load32(data + 64), y3 = load32(data + 96);
  data += 128;
  size -= 128;
  const __m256i k1024 = fold_pair256(kFold1024);
  for (; size >= 128; data += 128, size -= 128) {
    y0 = fold32(y0, k1024, load32(data));
    y1 = fold32(y1, k1024, load32(data + 32));
    y2 = fold32(y2, k1024, load32(data + 64));
    y3 = fold32(y3, k1024, load32(data + 96));
  }
  const __m256i k256 = fold_pair256(kFold256);
  y0 = fold32(y0, k256, y1);
  y0 = fold32(y0, k256, y2);
  y0 = fold32(y0, k256, y3);
  for (; size >= 32; data += 32, size -= 32) y0 = fold32(y0, k256, load32(data));
  // The lower lane holds the earlier bytes: fold it onto the upper one.
  const __m128i x = _mm_xor_si128(fold16(_mm256_castsi256_si128(y0), fold_pair128(kFold128)),
                                  _mm256_extracti128_si256(y0, 1));
  return finish128(x, data, size);
}

namespace {

// Lane l of accumulator j of four holds block 4j + l of the last sixteen;
// folded onto block 15 it moves over (15 - 4j - l) * 128 bits. The last
// block itself is not moved: its pair is 0.
constexpr FoldPair lane_fold(unsigned block) {
  return block == 15 ? FoldPair{0, 0} : fold_over((15 - block) * 128);
}
constexpr FoldPair kLaneFolds[16] = {lane_fold(0),  lane_fold(1),  lane_fold(2),  lane_fold(3),
                                     lane_fold(4),  lane_fold(5),  lane_fold(6),  lane_fold(7),
                                     lane_fold(8),  lane_fold(9),  lane_fold(10), lane_fold(11),
                                     lane_fold(12), lane_fold(13), lane_fold(14), lane_fold(15)};
TAILSEEK_TARGET_AVX512 inline __m512i lane_folds512(std::size_t j) {
  const FoldPair l0 = kLaneFolds[4 * j], l1 = kLaneFolds[4 * j + 1], l2 = kLaneFolds[4 * j + 2],
                 l3 = kLaneFolds[4 * j + 3];
  return _mm512_set_epi64(l3.lower_degree, l3.upper_degree, l2.lower_degree, l2.upper_degree,
                          l1.lower_degree, l1.upper_degree, l0.lower_degree, l0.upper_degree);
}

// The lanes of a 512-bit accumulator folded onto the last, side by side; the
// first lane holds the earliest bytes.
TAILSEEK_TARGET_AVX512 inline __m128i fold_lanes(__m512i acc) {
  __m128i x = _mm512_extracti32x4_epi32(acc, 3);
  x = _mm_xor_si128(x, fold16(_mm512_extracti32x4_epi32(acc, 0), fold_pair128(kFold384)));
  x = _mm_xor_si128(x, fold16(_mm512_extracti32x4_epi32(acc, 1), fold_pair128(kFold256)));
  return _mm_xor_si128(x, fold16(_mm512_extracti32x4_epi32(acc, 2), fold_pair128(kFold128)));
}

// Four accumulators over 256 bytes each step: less to fold at the end, which
// pays for buffers of a few kilobytes.
TAILSEEK_TARGET_AVX512 std::uint32_t update_avx512_by4(std::uint32_t checksum,
                                                       const std::byte* data, std::size_t size) {
  __m512i z0 = _mm512_xor_si512(
      load64(data),
      _mm512_setr_epi32(static_cast<int>(~checksum), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  __m512i z1 = load64(data + 64), z2 = load64(data + 128), z3 = load64(data + 192);
  data += 256;
  size -= 256;
  const __m512i k2048 = fold_pair512(kFoldAccumulator[3]);
  for (; size >= 256; data += 256, size -= 256) {
    z0 = fold64(z0, k2048, load64(data));
    z1 = fold64(z1, k2048, load64(data + 64));
    z2 = fold64(z2, k2048, load64(data + 128));
    z3 = fold64(z3, k2048, load64(data + 192));
  }
  // Whole 64-byte blocks left: the oldest accumulator takes each in turn.
  for (; size >= 64; data += 64, size -= 64) {
    const __m512i next = fold64(z0, k2048, load64(data));
    z0 = z1;
    z1 = z2;
    z2 = z3;
    z3 = next;
  }
  // All sixteen lanes folded straight onto the last one at once, each over
  // its own distance: one multiplication deep instead of a chain.
  const __m512i zero = _mm512_setzero_si512();
  __m512i all = _mm512_ternarylogic_epi64(fold64(z0, lane_folds512(0), zero),
                                          fold64(z1, lane_folds512(1), zero),
                                          fold64(z2, lane_folds512(2), zero), 0x96);
  // The last lane stays as it is (its constants are 0, the fold gives 0).
  all = _mm512_ternarylogic_epi64(all, fold64(z3, lane_folds512(3), zero),
                                  _mm512_maskz_mov_epi64(0xC0, z3), 0x96);
  const __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm512_extracti32x4_epi32(all, 0), _mm512_extracti32x4_epi32(all, 1)),
      _mm_xor_si128(_mm512_extracti32x4_epi32(all, 2), _mm512_extracti32x4_epi32(all, 3)));
  return finish128(x, data, size);
}

}  // namespace

TAILSEEK_TARGET_AVX512 std::uint32_t crc32_update_vpclmul_avx512(std::uint32_t checksum,
                                                                 const std::byte* data,
                                                                 std::size_t size) {
  if (size < 512) return crc32_update_vpclmul_avx2(checksum, data, size);
  if (size < 8192) return update_avx512_by4(checksum, data, size);
  // Eight accumulators of four lanes over 512 bytes each step: enough
  // multiplications in flight to keep the multiplier busy.
  constexpr std::size_t kAccumulators = 8;
  __m512i z[kAccumulators];
  for (std::size_t j = 0; j < kAccumulators; ++j) z[j] = load64(data + 64 * j);
  z[0] = _mm512_xor_si512(z[0], _mm512_setr_epi32(static_cast<int>(~checksum), 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0));
  data += 64 * kAccumulators;
  size -= 64 * kAccumulators;
  const __m512i k4096 = fold_pair512(kFold4096);
  for (; size >= 64 * kAccumulators; data += 64 * kAccumulators, size -= 64 * kAccumulators) {
    for (std::size_t j = 0; j < kAccumulators; ++j) {
      z[j] = fold64(z[j], k4096, load64(data + 64 * j));
    }
  }
  // Each accumulator folded straight onto the last one, over its own
  // distance, so the folds run side by side instead of one after another.
  __m512i acc = z[kAccumulators - 1];
  for (std::size_t j = 0; j < kAccumulators - 1; ++j) {
    acc = fold64(z[j], fold_pair512(kFoldAccumulator[j]), acc);
  }
  const __m512i k512 = fold_pair512(kFold512);
  for (; size >= 64; data += 64, size -= 64) acc = fold64(acc, k512, load64(data));
  return finish128(fold_lanes(acc), data, size);
}

// --- Registers at many chunk ends: eight streams in the lanes of two ZMM -----
//
// Each 128-bit lane carries one stream's accumulator on through its chunks
// (never reduced on the way), and at every chunk end a copy of all lanes is
// reduced at once, off the accumulators' own chain. A chunk is `stride`
// bytes: whole 16-byte blocks, then m = stride mod 16 bytes, appended as
//   A * x^(8m) + D = (top m bytes of A) * x^128 + (rest of A, then D),
// where the top part is folded forward like a block and the rest is a byte
// shift (Intel's white paper "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ Instruction", 2009, treats a partial block the same way).

namespace {

// x^(-32) mod P: an accumulator holding R * x^(-32) stands for register R
// (reduction multiplies by x^32).
constexpr std::uint32_t kXToTheMinus32 = crc32_constants::x_to_the(0xFFFFFFFFu - 32);

TAILSEEK_TARGET_AVX512 inline __m512i load_lanes(const std::byte* p0, const std::byte* p1,
                                                 const std::byte* p2, const std::byte* p3) {
  __m512i v = _mm512_castsi128_si512(load16(p0));
  v = _mm512_inserti32x4(v, load16(p1), 1);
  v = _mm512_inserti32x4(v, load16(p2), 2);
  return _mm512_inserti32x4(v, load16(p3), 3);
}

// The register each lane's accumulator stands for, in 32-bit element 1 of
// the lane: reduce128 and barrett_reduce in every lane at once.
TAILSEEK_TARGET_AVX512 inline __m512i reduce_lanes(__m512i x) {
  const __m512i k96 = _mm512_set1_epi64(kFold128.lower_degree);
  const __m512i k64 = _mm512_set1_epi64(kFold64);
  const __m512i p_mu = _mm512_set_epi64(
      static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial),
      static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial),
      static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial),
      static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial));
  const __m512i low32_of_lane = _mm512_set4_epi32(0, 0, 0, -1);
  const __m512i low32_of_halves = _mm512_set4_epi32(0, -1, 0, -1);
  x = _mm512_xor_si512(_mm512_bsrli_epi128(x, 8), _mm512_clmulepi64_epi128(x, k96, 0x00));
  x = _mm512_xor_si512(_mm512_bsrli_epi128(x, 4),
                       _mm512_clmulepi64_epi128(_mm512_and_si512(x, low32_of_lane), k64, 0x00));
  __m512i t = _mm512_clmulepi64_epi128(_mm512_and_si512(x, low32_of_halves), p_mu, 0x10);
  t = _mm512_clmulepi64_epi128(_mm512_and_si512(t, low32_of_halves), p_mu, 0x00);
  return _mm512_xor_si512(x, t);
}

}  // namespace

TAILSEEK_TARGET_AVX512 void chunk_end_registers_avx512(const std::uint32_t* start_registers,
                                                       const std::byte* const* streams,
                                                       std::size_t stride, std::size_t chunks,
                                                       std::uint32_t* out) {
  static_assert(kChunkEndStreams == 8, "two accumulators of four lanes");
  const std::size_t blocks = stride / 16;
  const auto partial = static_cast<char>(stride % 16);
  // Nothing here lives in memory but the data and `out`: a sanitizer's stack
  // frames need not have the alignment that vector stores to them assume.
  const std::byte *p0 = streams[0], *p1 = streams[1], *p2 = streams[2], *p3 = streams[3];
  const std::byte *p4 = streams[4], *p5 = streams[5], *p6 = streams[6], *p7 = streams[7];
  const auto start = [&](std::size_t j) {
    return static_cast<int>(multiply_mod_p_pclmul(start_registers[j], kXToTheMinus32));
  };
  // Element 3 of a lane holds degrees 0-31 (see the engines' first block).
  __m512i acc0 = _mm512_setr_epi32(0, 0, 0, start(0), 0, 0, 0, start(1), 0, 0, 0, start(2), 0, 0,
                                   0, start(3));
  __m512i acc1 = _mm512_setr_epi32(0, 0, 0, start(4), 0, 0, 0, start(5), 0, 0, 0, start(6), 0, 0,
                                   0, start(7));
  const __m512i k128 = fold_pair512(kFold128);
  // For the partial block: byte i of a lane takes byte i + m of A (the rest
  // of A moved up) or byte i - (16 - m) (the top of A moved down), and the
  // last m bytes of the chunk are kept. A shuffle index with bit 7 set
  // gives a zero byte.
  const __m512i index = _mm512_set4_epi32(0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x03020100);
  const __m512i m = _mm512_set1_epi8(partial);
  const __m512i rest_index = _mm512_add_epi8(index, m);
  const __m512i rest_shuffle = _mm512_mask_mov_epi8(
      rest_index, _mm512_cmpge_epu8_mask(rest_index, _mm512_set1_epi8(16)), _mm512_set1_epi8(-128));
  const __m512i top_shuffle = _mm512_sub_epi8(index, _mm512_set1_epi8(static_cast<char>(16 - partial)));
  const __m512i last_mask =
      _mm512_movm_epi8(_mm512_cmpge_epu8_mask(index, _mm512_set1_epi8(static_cast<char>(16 - partial))));
  const __m512i eight_registers =
      _mm512_setr_epi32(1, 5, 9, 13, 17, 21, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0);

  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < 16 * blocks; b += 16) {
      acc0 = fold64(acc0, k128, load_lanes(p0 + b, p1 + b, p2 + b, p3 + b));
      acc1 = fold64(acc1, k128, load_lanes(p4 + b, p5 + b, p6 + b, p7 + b));
    }
    if (partial != 0) {
      const std::size_t tail = stride - 16;
      const __m512i d0 =
          _mm512_and_si512(load_lanes(p0 + tail, p1 + tail, p2 + tail, p3 + tail), last_mask);
      const __m512i d1 =
          _mm512_and_si512(load_lanes(p4 + tail, p5 + tail, p6 + tail, p7 + tail), last_mask);
      acc0 = fold64(_mm512_shuffle_epi8(acc0, top_shuffle), k128,
                    _mm512_or_si512(_mm512_shuffle_epi8(acc0, rest_shuffle), d0));
      acc1 = fold64(_mm512_shuffle_epi8(acc1, top_shuffle), k128,
                    _mm512_or_si512(_mm512_shuffle_epi8(acc1, rest_shuffle), d1));
    }
    const __m512i registers = _mm512_permutex2var_epi32(reduce_lanes(acc0), eight_registers,
                                                        reduce_lanes(acc1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kChunkEndStreams),
                        _mm512_castsi512_si256(registers));
    p0 += stride, p1 += stride, p2 += stride, p3 += stride;
    p4 += stride, p5 += stride, p6 += stride, p7 += stride;
  }
}

// a * b: the carry-less product of a (32 bits) and b stored one bit up is the
// 64-bit reflected product in its place, which Barrett reduction brings mod P.
TAILSEEK_TARGET_PCLMUL std::uint32_t multiply_mod_p_pclmul(std::uint32_t a, std::uint32_t b) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                           _mm_cvtsi64_si128(static_cast<long long>(std::uint64_t{b} << 1)), 0x00);
  return barrett_reduce(product);
}

}  // namespace tailseek

#else  // not x86-64: these engines do not exist here and are never chosen

namespace tailseek {

bool pclmul_supported() { return false; }
bool vpclmul_avx2_supported() { return false; }
bool vpclmul_avx512_supported() { return false; }
std::uint32_t crc32_update_pclmul(std::uint32_t c, const std::byte* d, std::size_t n) {
  return crc32_update_portable(c, d, n);
}
std::uint32_t crc32_update_vpclmul_avx2(std::uint32_t c, const std::byte* d, std::size_t n) {
  return crc32_update_portable(c, d, n);
}
std::uint32_t crc32_update_vpclmul_avx512(std::uint32_t c, const std::byte* d, std::size_t n) {
  return crc32_update_portable(c, d, n);
}
std::uint32_t multiply_mod_p_pclmul(std::uint32_t a, std::uint32_t b) {
  return multiply_mod_p_portable(a, b);
}
void chunk_end_registers_avx512(const std::uint32_t* start, const std::byte* const* streams,
                                std::size_t stride, std::size_t chunks, std::uint32_t* out) {
  chunk_end_registers_by_update<crc32_update_portable>(start, streams, stride, chunks, out);
}

}  // namespace tailseek

#endif
