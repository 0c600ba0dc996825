// The blocks that may hold a zero register (x86/short_strides/sum_blocks.hpp) with
// AVX-512 BW: two groups of 32 blocks side by side, each group transposed
// as in the AVX2 kernel and the two joined into one 512-bit vector per
// byte plane. A group left over goes to the AVX2 kernel.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12, over 1 MiB in cache: 18.7
// GB/s against the AVX2 kernel's 14.2 (9 repetitions, medians). Rows of
// four 16-byte loads transposed in all four lanes at once, in place of the
// two 256-bit transpositions and a join per plane, ran slower: 17.6 and
// 14.4 against 19.8 GB/s (2 rounds, builds in turn).
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "x86/kernels.hpp"
#include "x86/short_strides/planes256.hpp"
#include "x86/short_strides/sum_blocks.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

using x86::kSumTerms;

TAILSEEK_TARGET_AVX512 inline __m512i term_table(std::size_t place, std::size_t o, std::size_t h) {
  return _mm512_broadcast_i32x4(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSumTerms[place][o][h].data())));
}

}  // namespace

TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN void maybe_zero_blocks_nibbles512(
    const std::uint16_t* starts, const std::byte* data, std::size_t groups, std::uint32_t* out) {
  constexpr std::size_t kBlocks = 2 * kSumBlocks;
  static_assert(kSumBlocks == x86::Planes256::kStreams, "a group per half of a vector");
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  std::size_t g = 0;
  for (; g + 2 <= groups; g += 2) {
    const x86::SumBlockStarts<kBlocks> blocks(starts + g * kSumBlocks,
                                              data + g * kSumBlocks * kSumBlockBytes);
    __m512i sum0 = _mm512_loadu_si512(blocks.low.data());
    __m512i sum1 = _mm512_loadu_si512(blocks.high.data());
    __m512i least = _mm512_set1_epi8(-1);
    for (std::size_t offset = 0; offset < kSumBlockBytes; offset += 16) {
      const std::byte* const* pointers = blocks.blocks.data();
      __asm__("" : "+r"(pointers));
      x86::Planes256::Words first;
      x86::Planes256::Words second;
      x86::Planes256::load_words(first, pointers, offset);
      x86::Planes256::load_words(second, pointers + kSumBlocks, offset);
#pragma GCC unroll 16
      for (std::size_t c = 0; c < 16; ++c) {
        const std::size_t place = offset + c;
        const __m512i plane = _mm512_inserti64x4(_mm512_castsi256_si512(first[c / 4].plane[c % 4]),
                                                 second[c / 4].plane[c % 4], 1);
        const __m512i lo = _mm512_and_si512(plane, nibble);
        const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(plane, 4), nibble);
        // 0x96: a ^ b ^ c.
        sum0 = _mm512_ternarylogic_epi64(sum0, _mm512_shuffle_epi8(term_table(place, 0, 0), lo),
                                         _mm512_shuffle_epi8(term_table(place, 0, 1), hi), 0x96);
        sum1 = _mm512_ternarylogic_epi64(sum1, _mm512_shuffle_epi8(term_table(place, 1, 0), lo),
                                         _mm512_shuffle_epi8(term_table(place, 1, 1), hi), 0x96);
        least = _mm512_min_epu8(least, _mm512_or_si512(sum0, sum1));
      }
    }
    const std::uint64_t zero = _mm512_testn_epi8_mask(least, least);
    out[g] = static_cast<std::uint32_t>(zero);
    out[g + 1] = static_cast<std::uint32_t>(zero >> 32);
  }
  if (g < groups) {
    maybe_zero_blocks_nibbles256(starts + g * kSumBlocks, data + g * kSumBlocks * kSumBlockBytes,
                                 groups - g, out + g);
  }
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
