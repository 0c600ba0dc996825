// The zero scan's short strides as kByteStreams streams of CRC32W, one
// register per stream, four bytes a step. Compiled only for AArch64 Linux targets.
//
// CRC32W is exactly the raw register's step over four bytes (see
// arm64/crc_instructions.hpp), so each stream's register is there at every step
// for the scan to read, with no table. The independent streams keep the CRC
// unit busy whatever its latency; a group runs stream by stream, so only the
// stream at hand needs its register in a general register.
//
// The stop rule: a register r fed d <= 3 bytes D of the step's word becomes r
// xor D times x^(8d), zero exactly when r == D; so only a register below 2^24
// can become zero within a step, and that test (one comparison and a branch
// taken about once in 256 stream-steps) guards the exact one. A group of four
// steps runs stream by stream; should a stream become zero within step i of the
// group, the group is run again from its start for the i steps before it, all
// streams alike.
//
// Cost, in instructions executed, counted under qemu (GCC 12, -O3) with
// sixteen streams (not counted again since they are 32): per stream
// and step one CRC32W, the comparison and branch, a share of the group's loads,
// shifts and stores: 1.13 instructions a byte (the whole scan at stride 1, the
// streams' starts included, 1.5 a byte; 8.1 on the portable engine). Speed on
// paper (no ARM64 machine at hand to time it): with CRC32W at a throughput of 1
// per cycle (Arm's Cortex-A76 and Neoverse N1 Software Optimization Guides), 4
// bytes a cycle, an estimated 10-12 GB/s at 2.5-3 GHz, bound by the CRC unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "arm64/crc_instructions.hpp"
#include "arm64/kernels.hpp"
#include "engines.hpp"

namespace tailseek {
namespace {

using arm64::load32;
using arm64::load64;

// Below this, a register may become zero within the next four bytes.
constexpr std::uint32_t kMayReachZero = std::uint32_t{1} << 24;

// Whether `reg` (below 2^24) is zero after 0, 1, 2 or 3 bytes of `word`.
inline bool zero_within_step(std::uint32_t reg, std::uint32_t word) {
  return reg == 0 || reg == (word & 0xFF) || reg == (word & 0xFFFF) || reg == (word & 0xFFFFFF);
}

}  // namespace

TAILSEEK_TARGET_CRC std::size_t byte_stream_steps_arm64_crc32(std::uint32_t* registers,
                                                              const std::byte* const* data,
                                                              std::size_t steps) {
  std::uint32_t reg[kByteStreams];
#pragma GCC unroll kByteStreams
  for (std::size_t j = 0; j < kByteStreams; ++j) reg[j] = registers[j];
  std::size_t done = 0;
  for (; done + 4 <= steps; done += 4) {
    // The group's start, should it have to run again.
#pragma GCC unroll kByteStreams
    for (std::size_t j = 0; j < kByteStreams; ++j) registers[j] = reg[j];
    const std::size_t offset = 4 * done;
    unsigned stop = 4;
#pragma GCC unroll kByteStreams
    for (std::size_t j = 0; j < kByteStreams; ++j) {
      const std::uint64_t low = load64(data[j] + offset);
      const std::uint64_t high = load64(data[j] + offset + 8);
      const std::uint32_t words[4] = {
          static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
          static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32)};
#pragma GCC unroll 4
      for (unsigned i = 0; i < 4; ++i) {
        if (reg[j] < kMayReachZero) [[unlikely]] {
          if (zero_within_step(reg[j], words[i])) stop = std::min(stop, i);
        }
        reg[j] = __crc32w(reg[j], words[i]);
      }
    }
    if (stop != 4) [[unlikely]] {
      for (std::size_t j = 0; j < kByteStreams; ++j) {
        for (std::size_t i = 0; i < stop; ++i) {
          registers[j] = __crc32w(registers[j], load32(data[j] + offset + 4 * i));
        }
      }
      return done + stop;
    }
  }
#pragma GCC unroll kByteStreams
  for (std::size_t j = 0; j < kByteStreams; ++j) registers[j] = reg[j];
  return done;
}

}  // namespace tailseek
