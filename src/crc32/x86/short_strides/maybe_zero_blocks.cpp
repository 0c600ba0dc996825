// The sum blocks that may hold a zero register (x86/short_strides/sum_blocks.hpp),
// the core at two widths: 32 blocks side by side at 256 bits (AVX2), 64 at
// 512 (AVX-512 BW), a sum block per byte of a vector. Both transpose the
// blocks' bytes into planes 16 bytes of 32 blocks at a time, by the 256-bit
// transposition of the streams (Planes256::load_words); the 512-bit kernel
// joins two such groups into one vector per plane.
//
// Today's figures, AMD EPYC (Zen 5), GCC 12, over 1 MiB in cache (medians):
// 256 bits 14.2 to 16.4 GB/s, 1.33 to 1.55 times the 256-bit nibble
// streams' kernel in the same program, testing every byte's position where
// that kernel tests every fourth and works out the three between; 512 bits
// 18.7 GB/s against 14.2 at 256 in the same run.
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "x86/kernels.hpp"
#include "x86/nibble_planes.hpp"
#include "x86/short_strides/planes256.hpp"
#include "x86/short_strides/sum_blocks.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

static_assert(kSumBlocks == x86::Planes256::kStreams, "a group per 256 bits");

// One group: column c is plane c % 4 of the transposition's step c / 4.
struct SumBlocks256 : x86::NibblePlanes256 {
  static constexpr std::size_t kGroups = 1;
  using Columns = x86::Planes256::Words;

  TAILSEEK_TARGET_AVX2 static void load_columns(Columns& columns, const std::byte* const* blocks,
                                                std::size_t offset) {
    x86::Planes256::load_words(columns, blocks, offset);
  }
  TAILSEEK_TARGET_AVX2 static void column(Vector& v, const Columns& columns, std::size_t c) {
    v = columns[c / 4].plane[c % 4];
  }
};

// Two groups, the first in the low 256 bits of each column. Transposing
// rows of four 16-byte loads in all four lanes at once instead measured
// slower (docs/engines.md).
struct SumBlocks512 : x86::NibblePlanes512 {
  static constexpr std::size_t kGroups = 2;
  using Columns = x86::Planes256::Words[kGroups];

  TAILSEEK_TARGET_AVX512 static void load_columns(Columns& columns, const std::byte* const* blocks,
                                                  std::size_t offset) {
    x86::Planes256::load_words(columns[0], blocks, offset);
    x86::Planes256::load_words(columns[1], blocks + kSumBlocks, offset);
  }
  TAILSEEK_TARGET_AVX512 static void column(Vector& v, const Columns& columns, std::size_t c) {
    v = _mm512_inserti64x4(_mm512_castsi256_si512(columns[0][c / 4].plane[c % 4]),
                           columns[1][c / 4].plane[c % 4], 1);
  }
};

}  // namespace

// Never inlined: the 512-bit kernel calls it for its last group, once.
[[gnu::noinline]] TAILSEEK_TARGET_AVX2 TAILSEEK_FLATTEN void maybe_zero_blocks_nibbles256(
    const std::uint16_t* starts, const std::byte* data, std::size_t groups, std::uint32_t* out) {
  x86::maybe_zero_blocks<SumBlocks256>(starts, data, groups, out);
}

// A group left over goes to the 256-bit kernel.
TAILSEEK_TARGET_AVX512 TAILSEEK_FLATTEN void maybe_zero_blocks_nibbles512(
    const std::uint16_t* starts, const std::byte* data, std::size_t groups, std::uint32_t* out) {
  const std::size_t done = x86::maybe_zero_blocks<SumBlocks512>(starts, data, groups, out);
  if (done < groups) {
    maybe_zero_blocks_nibbles256(starts + done * kSumBlocks,
                                 data + done * kSumBlocks * kSumBlockBytes, groups - done,
                                 out + done);
  }
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
