// The blocks that may hold a zero register (x86/short_strides/sum_blocks.hpp) with AVX2:
// 32 blocks side by side, a byte plane per vector, the two planes of each
// position's sum and their least or kept across the block.
//
// Measured on an AMD EPYC (Zen 5) with GCC 12, over 1 MiB in cache (3
// rounds, 5 repetitions, medians): 16.4 GB/s against the AVX2 nibble
// kernel's 11.2 in the same program (1.33 to 1.55 times over the rounds),
// testing every byte's position where that kernel tests every fourth and
// works out the three between.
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

TAILSEEK_TARGET_AVX2 inline __m256i term_table(std::size_t place, std::size_t o, std::size_t h) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSumTerms[place][o][h].data())));
}

}  // namespace

TAILSEEK_TARGET_AVX2 TAILSEEK_FLATTEN void maybe_zero_blocks_nibbles256(const std::uint16_t* starts,
                                                                        const std::byte* data,
                                                                        std::size_t groups,
                                                                        std::uint32_t* out) {
  static_assert(kSumBlocks == x86::Planes256::kStreams, "a block per byte of a vector");
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (std::size_t g = 0; g < groups; ++g) {
    const x86::SumBlockStarts<kSumBlocks> blocks(starts + g * kSumBlocks,
                                                 data + g * kSumBlocks * kSumBlockBytes);
    // The two planes of start xor S_m, and their least byte-wise or so far.
    __m256i sum0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks.low.data()));
    __m256i sum1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks.high.data()));
    __m256i least = _mm256_set1_epi8(-1);
    for (std::size_t offset = 0; offset < kSumBlockBytes; offset += 16) {
      // Kept out of vector registers, as in the streams' loop
      // (x86/stream_planes.hpp).
      const std::byte* const* pointers = blocks.blocks.data();
      __asm__("" : "+r"(pointers));
      x86::Planes256::Words words;
      x86::Planes256::load_words(words, pointers, offset);
#pragma GCC unroll 16
      for (std::size_t c = 0; c < 16; ++c) {
        const std::size_t place = offset + c;
        const __m256i plane = words[c / 4].plane[c % 4];
        const __m256i lo = _mm256_and_si256(plane, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(plane, 4), nibble);
        sum0 = _mm256_xor_si256(sum0,
                                _mm256_xor_si256(_mm256_shuffle_epi8(term_table(place, 0, 0), lo),
                                                 _mm256_shuffle_epi8(term_table(place, 0, 1), hi)));
        sum1 = _mm256_xor_si256(sum1,
                                _mm256_xor_si256(_mm256_shuffle_epi8(term_table(place, 1, 0), lo),
                                                 _mm256_shuffle_epi8(term_table(place, 1, 1), hi)));
        least = _mm256_min_epu8(least, _mm256_or_si256(sum0, sum1));
      }
    }
    out[g] = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())));
  }
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
