// The zero scan's long strides on ARM64: the registers of eight streams at
// every chunk end by CRC32X, and their correction for the streams' true starts
// by PMULL. Compiled only for AArch64 Linux targets.
#include <cstddef>
#include <cstdint>

#include "arm64/crc_instructions.hpp"
#include "arm64/kernels.hpp"
#include "engines.hpp"

namespace tailseek {

using arm64::carryless_product;
using arm64::reduce_product;

// The eight streams side by side, eight bytes a step each: the register after
// every chunk is the CRC32X chain's own value, read for free, where the
// engine's `update` chunk by chunk would be one stream at a time, bound by
// CRC32X's latency up to chunks of 192 bytes (and joining three streams above).
// Cost, in instructions executed, counted under qemu (GCC 12, -O3): 8 loads and
// 8 CRC32X per 64 bytes plus the loop's count; 0.33 instructions a byte at
// chunks of 64 bytes, 0.30 at 512 (chunk by chunk through the update: 0.94 at
// 64 bytes, 0.55 at 513). Speed on paper (no ARM64 machine at hand to time it):
// CRC32X at 1 per cycle (Arm's Cortex-A76 and Neoverse N1 Software Optimization
// Guides) makes 8 bytes a cycle, an estimated 20-24 GB/s at 2.5-3 GHz, against
// 4 bytes a cycle for one stream at a time below 192 bytes.
TAILSEEK_TARGET_CRC void chunk_end_registers_arm64_crc32(const std::uint32_t* start_registers,
                                                         const std::byte* const* streams,
                                                         std::size_t stride, std::size_t chunks,
                                                         std::uint32_t* out) {
  static_assert(kChunkEndStreams == 8, "eight chains, each in a general register");
  std::uint32_t reg[kChunkEndStreams];
  const std::byte* p[kChunkEndStreams];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
    reg[j] = start_registers[j];
    p[j] = streams[j];
  }
  const std::size_t whole_words = stride / 8 * 8;
  const std::size_t tail = stride % 8;
  for (std::size_t m = 0; m < chunks; ++m) {
    for (std::size_t k = 0; k < whole_words; k += 8) {
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
        reg[j] = __crc32d(reg[j], arm64::load64(p[j] + k));
      }
    }
    if (tail != 0) {
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
        reg[j] = arm64::feed(reg[j], p[j] + whole_words, tail);
      }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      out[m * kChunkEndStreams + j] = reg[j];
      p[j] += stride;
    }
  }
}

// Each stream's chain of start * factor^(m + 1), one PMULL and one CRC32X a
// link (the factor stored times x^(-33), see arm64/crc_instructions.hpp), eight
// independent chains side by side. Cost, in instructions executed, counted
// under qemu (GCC 12, -O3): 8.4 a chunk (two moves between the general and
// vector registers, the multiplication, the reduction, and the row's load, xor,
// store and zero test), where the scan's table look-ups take about 17. A count,
// not a timing (no ARM64 machine at hand).
TAILSEEK_TARGET_CRC_PMULL bool add_shifted_starts_arm64_pmull(const std::uint32_t* start_registers,
                                                              std::uint32_t factor,
                                                              std::size_t chunks,
                                                              std::uint32_t* registers) {
  const std::uint32_t by = multiply_mod_p_arm64_pmull(factor, arm64::kXToTheMinus33);
  std::uint32_t shifted[kChunkEndStreams];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) shifted[j] = start_registers[j];
  bool zero = false;
  for (std::size_t m = 0; m < chunks; ++m) {
    std::uint32_t* row = registers + m * kChunkEndStreams;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      shifted[j] = reduce_product(carryless_product(shifted[j], by));
      row[j] ^= shifted[j];
      zero |= row[j] == 0;
    }
  }
  return zero;
}

}  // namespace tailseek
