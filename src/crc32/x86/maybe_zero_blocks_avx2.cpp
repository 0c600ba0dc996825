// The zero scan's short strides by sums that need no start, with AVX2: 32
// blocks of 256 bytes side by side, a byte plane per vector, and 16 of each
// position's 32 bits tested.
//
// Feeding bytes b_0 .. b_(m-1) to a raw register R gives
//   R x^(8m) + sum_i T(b_i) x^(8(m-1-i))   (T the one-byte table, mod P),
// which is zero exactly when R equals
//   S_m = sum_(i<m) T(b_i) x^(-8(i+1)).
// Each term depends on one byte and its place in the block, not on R, so
// S_m is a running sum of look-ups with no chain through the register: the
// streams read every 4 bytes need their registers at each stretch's start
// (a pass of the engine over the piece) and 32 look-ups a step to carry
// them along; here the registers at the blocks' starts come from the chunk
// ends at a stride of 256, as cheap as that pass, and 16 bits of S_m take
// 4 look-ups a byte plane, 16 a step. Sixteen bits let through one position
// in 65536 by chance, about one block in 256, which the scan then walks
// exactly. The terms' tables differ with the byte's place, 16 KiB for 256
// places, loaded as they are needed.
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

#include "constants.hpp"
#include "engines.hpp"
#include "x86/fold.hpp"
#include "x86/kernels.hpp"
#include "x86/planes256.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

// kSumTerms[i][o][h][n]: byte o (0 or 1) of the term of a byte whose half h
// (0 the low nibble, 1 the high) is n, all else zero, at place i of its
// block: T(n << 4h) x^(-8(i+1)) mod P.
using SumTermTables =
    std::array<std::array<std::array<std::array<std::uint8_t, 16>, 2>, 2>, kSumBlockBytes>;
inline constexpr SumTermTables kSumTerms = [] {
  using crc32_constants::multiply;
  // x^(-8) is x^(2^32 - 1 - 8): x's order mod P is 2^32 - 1.
  const std::uint32_t back_one_byte = crc32_constants::x_to_the(0xFFFFFFFFull - 8);
  SumTermTables tables{};
  std::uint32_t back = back_one_byte;
  for (auto& place : tables) {
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::uint32_t n = 0; n < 16; ++n) {
        const std::uint32_t term = multiply(crc32_constants::kSliceTables[0][n << (4 * h)], back);
        place[0][h][n] = static_cast<std::uint8_t>(term);
        place[1][h][n] = static_cast<std::uint8_t>(term >> 8);
      }
    }
    back = multiply(back, back_one_byte);
  }
  return tables;
}();
// One byte fed to a register and brought back over one zero byte is the
// byte itself: the register after it is zero exactly when it equalled it.
static_assert(kSumTerms[0][0][0][9] == 0x09 && kSumTerms[0][0][1][9] == 0x90 &&
                  kSumTerms[0][1][0][15] == 0 && kSumTerms[0][1][1][15] == 0,
              "the first place's terms are the byte");

TAILSEEK_TARGET_AVX2_SHUFFLES inline __m256i term_table(std::size_t place, std::size_t o,
                                                       std::size_t h) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSumTerms[place][o][h].data())));
}

}  // namespace

TAILSEEK_TARGET_AVX2_SHUFFLES TAILSEEK_FLATTEN void maybe_zero_blocks_avx2(
    const std::uint16_t* starts, const std::byte* data, std::size_t groups, std::uint32_t* out) {
  static_assert(kSumBlocks == x86::Planes256::kStreams, "a block per byte of a vector");
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::byte* group = data + g * kSumBlocks * kSumBlockBytes;
    std::array<const std::byte*, kSumBlocks> blocks{};
    std::array<std::uint8_t, kSumBlocks> low{};
    std::array<std::uint8_t, kSumBlocks> high{};
    for (std::size_t s = 0; s < kSumBlocks; ++s) {
      blocks[s] = group + s * kSumBlockBytes;
      low[s] = static_cast<std::uint8_t>(starts[g * kSumBlocks + s]);
      high[s] = static_cast<std::uint8_t>(starts[g * kSumBlocks + s] >> 8);
    }
    // The two planes of start xor S_m, and their least byte-wise or so far.
    __m256i sum0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low.data()));
    __m256i sum1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high.data()));
    __m256i least = _mm256_set1_epi8(-1);
    for (std::size_t offset = 0; offset < kSumBlockBytes; offset += 16) {
      // Kept out of vector registers, as in the streams' loop
      // (x86/stream_planes.hpp).
      const std::byte* const* pointers = blocks.data();
      __asm__("" : "+r"(pointers));
      x86::Planes256::Words words;
      x86::Planes256::load_words(words, pointers, offset);
#pragma GCC unroll 16
      for (std::size_t c = 0; c < 16; ++c) {
        const std::size_t place = offset + c;
        const __m256i plane = words[c / 4].plane[c % 4];
        const __m256i lo = _mm256_and_si256(plane, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(plane, 4), nibble);
        sum0 = _mm256_xor_si256(sum0, _mm256_xor_si256(_mm256_shuffle_epi8(term_table(place, 0, 0), lo),
                                                       _mm256_shuffle_epi8(term_table(place, 0, 1), hi)));
        sum1 = _mm256_xor_si256(sum1, _mm256_xor_si256(_mm256_shuffle_epi8(term_table(place, 1, 0), lo),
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
