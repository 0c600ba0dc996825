// The x86-64 engines: the folding core of fold.hpp at each vector width, the
// multiplication mod P, and the AVX-512 kernel for registers at many chunk
// ends. Compiled only for x86-64 targets.
#include "engines.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// (`__m512i __Y = __Y;`) and then warn about it where they are inlined; the
// value is fully overwritten, so the warning says nothing about this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "x86/fold.hpp"

namespace tailseek {
namespace {

using x86::kFold128;
using x86::Width128;
using x86::Width256;
using x86::Width512;

// The tuning below was measured on an AMD EPYC (Zen 4, AVX-512 with
// VPCLMULQDQ), built by GCC 12 at -O3: throughput of each choice on buffers
// from 64 bytes to 64 KiB, one call's result feeding the next.

// Four accumulators of one lane, 64 bytes a step (x^544, x^480): enough in
// flight to cover PCLMULQDQ's latency (eight measured no faster, 256 bytes
// to 1 MiB).
TAILSEEK_TARGET_PCLMUL TAILSEEK_FLATTEN std::uint32_t update_128_by4(std::uint32_t checksum,
                                                                     const std::byte* data,
                                                                     std::size_t size) {
  return x86::fold_update<Width128, 4>(checksum, data, size);
}

// Four accumulators of two lanes, 128 bytes a step (x^1056, x^992); eight
// measured no faster here either.
TAILSEEK_TARGET_AVX2 TAILSEEK_FLATTEN std::uint32_t update_256_by4(std::uint32_t checksum,
                                                                   const std::byte* data,
                                                                   std::size_t size) {
  return x86::fold_update<Width256, 4>(checksum, data, size);
}

// Four accumulators of four lanes, 256 bytes a step (x^2080, x^2016): less
// to fold at the end, which pays for buffers of a few kilobytes.
TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN std::uint32_t update_512_by4(std::uint32_t checksum,
                                                                     const std::byte* data,
                                                                     std::size_t size) {
  return x86::fold_update<Width512, 4>(checksum, data, size);
}

// Eight accumulators of four lanes, 512 bytes a step (x^4128, x^4064):
// enough multiplications in flight to keep the multiplier busy.
TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN std::uint32_t update_512_by8(std::uint32_t checksum,
                                                                     const std::byte* data,
                                                                     std::size_t size) {
  return x86::fold_update<Width512, 8>(checksum, data, size);
}

// Where each engine hands over to a narrower one. Each width takes over as
// soon as one step of its four accumulators fits: from there it measured
// faster than the narrower engine at every length (on short buffers the
// tail left to the portable engine weighs on both alike).
constexpr std::size_t kPclmulMinSize = 64;      // one step of 4 x 16 bytes
constexpr std::size_t kAvx2MinSize = 128;       // one step of 4 x 32 bytes
constexpr std::size_t kAvx512By4MinSize = 256;  // one step of 4 x 64 bytes
// Eight 512-bit accumulators against four: as fast from 4 KiB up, up to 8 %
// slower between 1.5 and 3 KiB (faster at exactly 1 KiB); eight from 8 KiB,
// where neither ever lost.
constexpr std::size_t kAvx512By8MinSize = 8192;

}  // namespace

std::uint32_t crc32_update_pclmul(std::uint32_t checksum, const std::byte* data, std::size_t size) {
  if (size < kPclmulMinSize) return crc32_update_portable(checksum, data, size);
  return update_128_by4(checksum, data, size);
}

std::uint32_t crc32_update_vpclmul_avx2(std::uint32_t checksum, const std::byte* data,
                                        std::size_t size) {
  if (size < kAvx2MinSize) return crc32_update_pclmul(checksum, data, size);
  return update_256_by4(checksum, data, size);
}

std::uint32_t crc32_update_vpclmul_avx512(std::uint32_t checksum, const std::byte* data,
                                          std::size_t size) {
  if (size < kAvx512By4MinSize) return crc32_update_vpclmul_avx2(checksum, data, size);
  if (size < kAvx512By8MinSize) return update_512_by4(checksum, data, size);
  return update_512_by8(checksum, data, size);
}

// a * b: the carry-less product of a (32 bits) and b stored one bit up is the
// 64-bit reflected product in its place, which Barrett reduction brings mod P.
TAILSEEK_TARGET_PCLMUL std::uint32_t multiply_mod_p_pclmul(std::uint32_t a, std::uint32_t b) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                           _mm_cvtsi64_si128(static_cast<long long>(std::uint64_t{b} << 1)), 0x00);
  return x86::barrett_reduce(product);
}

// --- Registers at many chunk ends: eight streams in the lanes of two ZMM -----
//
// Each 128-bit lane carries one stream's accumulator on through its chunks
// (never reduced on the way), and at every chunk end a copy of all lanes is
// reduced at once, off the accumulators' own chain. A chunk is `stride`
// bytes: whole 16-byte blocks, then m = stride mod 16 bytes, appended as
//   A * x^(8m) + D = (top m bytes of A) * x^128 + (rest of A, then D),
// where the top part is folded forward like a block and the rest is a byte
// shift (the white paper cited in fold.hpp treats a partial block the same
// way).

namespace {

// x^(-32) mod P: an accumulator holding R * x^(-32) stands for register R
// (reduction multiplies by x^32).
constexpr std::uint32_t kXToTheMinus32 = crc32_constants::x_to_the(0xFFFFFFFFu - 32);

TAILSEEK_TARGET_AVX512 inline __m512i load_lanes(const std::byte* p0, const std::byte* p1,
                                                 const std::byte* p2, const std::byte* p3) {
  __m512i v = _mm512_castsi128_si512(x86::load16(p0));
  v = _mm512_inserti32x4(v, x86::load16(p1), 1);
  v = _mm512_inserti32x4(v, x86::load16(p2), 2);
  return _mm512_inserti32x4(v, x86::load16(p3), 3);
}

// The register each lane's accumulator stands for, in 32-bit element 1 of
// the lane: reduce128 and barrett_reduce in every lane at once.
TAILSEEK_TARGET_AVX512 inline __m512i reduce_lanes(__m512i x) {
  using crc32_constants::kBarrettMu;
  using crc32_constants::kBarrettPolynomial;
  const __m512i k96 = _mm512_set1_epi64(kFold128.lower_degree);
  const __m512i k64 = _mm512_set1_epi64(x86::kFold64);
  const __m512i p_mu = _mm512_broadcast_i32x4(_mm_set_epi64x(
      static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial)));
  const __m512i low32_of_lane = _mm512_set4_epi32(0, 0, 0, -1);
  const __m512i low32_of_halves = _mm512_set4_epi32(0, -1, 0, -1);
  x = _mm512_xor_si512(_mm512_bsrli_epi128(x, 8), _mm512_clmulepi64_epi128(x, k96, 0x00));
  x = _mm512_xor_si512(_mm512_bsrli_epi128(x, 4),
                       _mm512_clmulepi64_epi128(_mm512_and_si512(x, low32_of_lane), k64, 0x00));
  __m512i t = _mm512_clmulepi64_epi128(_mm512_and_si512(x, low32_of_halves), p_mu, 0x10);
  t = _mm512_clmulepi64_epi128(_mm512_and_si512(t, low32_of_halves), p_mu, 0x00);
  return _mm512_xor_si512(x, t);
}

// Barrett reduction of the 64-bit product in the low half of each lane (see
// x86::barrett_reduce); the remainder lands in 32-bit element 1 of the lane.
TAILSEEK_TARGET_AVX512 inline __m512i barrett_reduce_lanes(__m512i product) {
  using crc32_constants::kBarrettMu;
  using crc32_constants::kBarrettPolynomial;
  const __m512i p_mu = _mm512_broadcast_i32x4(_mm_set_epi64x(
      static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial)));
  const __m512i low32_of_halves = _mm512_set4_epi32(0, -1, 0, -1);
  __m512i t = _mm512_clmulepi64_epi128(_mm512_and_si512(product, low32_of_halves), p_mu, 0x10);
  t = _mm512_clmulepi64_epi128(_mm512_and_si512(t, low32_of_halves), p_mu, 0x00);
  return _mm512_xor_si512(product, t);
}

// Eight registers (32-bit elements) times `factor`, which is stored one bit
// up in the low 64 bits of each lane (as multiply_mod_p_pclmul has it): the
// even elements' products in one vector, the odd ones' in another, then
// back in order.
TAILSEEK_TARGET_AVX512 inline __m256i multiply_eight(__m256i registers, __m512i factor) {
  const __m512i wide = _mm512_cvtepu32_epi64(registers);  // element i in 64-bit element i
  const __m512i even = barrett_reduce_lanes(_mm512_clmulepi64_epi128(wide, factor, 0x00));
  const __m512i odd = barrett_reduce_lanes(_mm512_clmulepi64_epi128(wide, factor, 0x01));
  const __m512i in_order = _mm512_setr_epi32(1, 17, 5, 21, 9, 25, 13, 29, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm512_castsi512_si256(_mm512_permutex2var_epi32(even, in_order, odd));
}

// Row `row` of the registers xored with `shifted`; whether any came out zero.
TAILSEEK_TARGET_AVX512 inline __mmask8 add_to_row(std::uint32_t* registers, std::size_t row,
                                                  __m256i shifted) {
  auto* p = reinterpret_cast<__m256i*>(registers + row * kChunkEndStreams);
  const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(p), shifted);
  _mm256_storeu_si256(p, sum);
  return _mm256_testn_epi32_mask(sum, sum);
}

TAILSEEK_TARGET_AVX512 inline __m512i factor_lanes(std::uint32_t factor) {
  const std::uint64_t one_bit_up = std::uint64_t{factor} << 1;
  return _mm512_broadcast_i32x4(_mm_cvtsi64_si128(static_cast<long long>(one_bit_up)));
}

}  // namespace

// Four chains of shifted starts, each for every fourth row and stepping by
// factor^4: one chain alone would wait on each multiplication in turn.
TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN bool add_shifted_starts_avx512(
    const std::uint32_t* start_registers, std::uint32_t factor, std::size_t chunks,
    std::uint32_t* registers) {
  static_assert(kChunkEndStreams == 8, "a row of registers is one 256-bit vector");
  const __m512i by_one = factor_lanes(factor);
  const std::uint32_t factor2 = multiply_mod_p_pclmul(factor, factor);
  const __m512i by_four = factor_lanes(multiply_mod_p_pclmul(factor2, factor2));
  __m256i s0 =
      multiply_eight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(start_registers)), by_one);
  __m256i s1 = multiply_eight(s0, by_one);
  __m256i s2 = multiply_eight(s1, by_one);
  __m256i s3 = multiply_eight(s2, by_one);
  __mmask8 zero = 0;
  std::size_t m = 0;
  for (; m + 4 <= chunks; m += 4) {
    zero |= add_to_row(registers, m, s0);
    zero |= add_to_row(registers, m + 1, s1);
    zero |= add_to_row(registers, m + 2, s2);
    zero |= add_to_row(registers, m + 3, s3);
    s0 = multiply_eight(s0, by_four);
    s1 = multiply_eight(s1, by_four);
    s2 = multiply_eight(s2, by_four);
    s3 = multiply_eight(s3, by_four);
  }
  if (m < chunks) zero |= add_to_row(registers, m, s0);
  if (m + 1 < chunks) zero |= add_to_row(registers, m + 1, s1);
  if (m + 2 < chunks) zero |= add_to_row(registers, m + 2, s2);
  return zero != 0;
}

TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN void chunk_end_registers_avx512(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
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
  __m512i acc0 =
      _mm512_setr_epi32(0, 0, 0, start(0), 0, 0, 0, start(1), 0, 0, 0, start(2), 0, 0, 0, start(3));
  __m512i acc1 =
      _mm512_setr_epi32(0, 0, 0, start(4), 0, 0, 0, start(5), 0, 0, 0, start(6), 0, 0, 0, start(7));
  __m512i k128;
  Width512::broadcast(k128, kFold128);
  // For the partial block: byte i of a lane takes byte i + m of A (the rest
  // of A moved up) or byte i - (16 - m) (the top of A moved down), and the
  // last m bytes of the chunk are kept. A shuffle index with bit 7 set
  // gives a zero byte.
  const __m512i index = _mm512_set4_epi32(0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x03020100);
  const __m512i rest_index = _mm512_add_epi8(index, _mm512_set1_epi8(partial));
  const __m512i rest_shuffle = _mm512_mask_mov_epi8(
      rest_index, _mm512_cmpge_epu8_mask(rest_index, _mm512_set1_epi8(16)), _mm512_set1_epi8(-128));
  const __m512i top_first = _mm512_set1_epi8(static_cast<char>(16 - partial));
  const __m512i top_shuffle = _mm512_sub_epi8(index, top_first);
  const __m512i last_mask = _mm512_movm_epi8(_mm512_cmpge_epu8_mask(index, top_first));
  const __m512i eight_registers =
      _mm512_setr_epi32(1, 5, 9, 13, 17, 21, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0);

  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < 16 * blocks; b += 16) {
      Width512::fold(acc0, k128, load_lanes(p0 + b, p1 + b, p2 + b, p3 + b));
      Width512::fold(acc1, k128, load_lanes(p4 + b, p5 + b, p6 + b, p7 + b));
    }
    if (partial != 0) {
      const std::size_t tail = stride - 16;
      const __m512i d0 =
          _mm512_and_si512(load_lanes(p0 + tail, p1 + tail, p2 + tail, p3 + tail), last_mask);
      const __m512i d1 =
          _mm512_and_si512(load_lanes(p4 + tail, p5 + tail, p6 + tail, p7 + tail), last_mask);
      __m512i top0 = _mm512_shuffle_epi8(acc0, top_shuffle);
      __m512i top1 = _mm512_shuffle_epi8(acc1, top_shuffle);
      Width512::fold(top0, k128, _mm512_or_si512(_mm512_shuffle_epi8(acc0, rest_shuffle), d0));
      Width512::fold(top1, k128, _mm512_or_si512(_mm512_shuffle_epi8(acc1, rest_shuffle), d1));
      acc0 = top0;
      acc1 = top1;
    }
    const __m512i registers =
        _mm512_permutex2var_epi32(reduce_lanes(acc0), eight_registers, reduce_lanes(acc1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kChunkEndStreams),
                        _mm512_castsi512_si256(registers));
    p0 += stride, p1 += stride, p2 += stride, p3 += stride;
    p4 += stride, p5 += stride, p6 += stride, p7 += stride;
  }
}

}  // namespace tailseek
