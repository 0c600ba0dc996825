// Sixteen streams' next 16 bytes each, as columns, with AVX2: the loading
// both 256-bit kernels share.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "x86/fold.hpp"

namespace tailseek::x86 {

// Row r is the 16 bytes of stream r from `offset`, column c their byte c
// (byte c % 4 of step c / 4). Rows r and r + 8 go to the low and high lanes
// of one vector; three rounds of interleaving within the lanes (bytes, then
// words, then dwords of rows 2q and 2q + 1, of quads 0-3 and 4-7, of 0-3
// and 4-7 again) leave in `first[c]` columns 4c and 4c + 1 and in
// `second[c]` columns 4c + 2 and 4c + 3, each as a qword of rows 0-7 in the
// low lane and one of rows 8-15 in the high: the 16x16 byte transposition
// of Hacker's Delight (2nd ed., 7-3) by unpacks, less its last round.
TAILSEEK_TARGET_AVX2_SHUFFLES inline void load_columns(const std::byte* const* data,
                                                       std::size_t offset, __m256i (&first)[4],
                                                       __m256i (&second)[4]) {
  __m256i rows[8];
  for (std::size_t r = 0; r < 8; ++r) {
    rows[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(data[r + 8] + offset),
                                  reinterpret_cast<const __m128i*>(data[r] + offset));
  }
  // Bytes 0-7 and 8-15 of rows 2q, 2q + 1, interleaved.
  __m256i pairs[8];
  for (std::size_t q = 0; q < 4; ++q) {
    pairs[q] = _mm256_unpacklo_epi8(rows[2 * q], rows[2 * q + 1]);
    pairs[4 + q] = _mm256_unpackhi_epi8(rows[2 * q], rows[2 * q + 1]);
  }
  // Columns 4c .. 4c + 3 of rows 0-3 (index c) and 4-7 (4 + c).
  __m256i quads[8];
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t g = 0; g < 2; ++g) {
      const __m256i a = pairs[4 * g + 2 * half];
      const __m256i b = pairs[4 * g + 2 * half + 1];
      quads[4 * half + 2 * g] = _mm256_unpacklo_epi16(a, b);
      quads[4 * half + 2 * g + 1] = _mm256_unpackhi_epi16(a, b);
    }
  }
  for (std::size_t c = 0; c < 4; ++c) {
    first[c] = _mm256_unpacklo_epi32(quads[c], quads[4 + c]);
    second[c] = _mm256_unpackhi_epi32(quads[c], quads[4 + c]);
  }
}

}  // namespace tailseek::x86
