// The ARMv8 instructions the ARM64 engines are built from, and what they
// compute in this library's terms. Compiled only for AArch64 Linux targets.
//
// CRC32B/H/W/X (the CRC extension, optional in ARMv8.0, mandatory from ARMv8.1)
// are exactly this CRC's raw register step over 1, 2, 4 or 8 bytes: no preset,
// no inversion. With the reflected storage of crc32.hpp (x^0 in bit 31),
// CRC32W(r, w) = (r xor w) * x^32 mod P, and CRC32X(r, d) = (r * x^32 + d) *
// x^32 mod P for the 64-bit d whose bit k stands for x^(63-k). So CRC32X(0, d)
// reduces any 64-bit polynomial mod P, times x^32.
//
// PMULL (the crypto extension, optional) multiplies two 64-bit polynomials
// carry-less. The integer product of two reflected 32-bit values a and b has
// bit k for x^(62-k): as such a 64-bit d it stands for a * b * x. Hence
//   CRC32X(0, PMULL(a, b)) = a * b * x^33 mod P,
// and a factor stored as b * x^(-33) gives a * b with no Barrett step (the
// reduction Intel's "Fast CRC Computation for iSCSI Polynomial Using CRC32
// Instruction", 2011, does with its CRC32 instruction after PCLMULQDQ).
//
// Each function carries its own target, so the rest of the program builds for
// plain ARMv8-A; nothing here runs until cpu_features() says the processor has
// the extension.
#pragma once

#include <arm_acle.h>
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "constants.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the words are read little-endian");

// GCC declares the intrinsics for any function whose target has the
// extension; clang 14 only for a whole file built with it, which would let the
// compiler use the extension where no check guards it.
#if defined(__clang__)
#error "the ARM64 engines are built with GCC: they need its per-function targets"
#endif
#define TAILSEEK_TARGET_CRC __attribute__((target("+crc")))
#define TAILSEEK_TARGET_CRC_PMULL __attribute__((target("+crc+crypto")))
// On an engine: every call inside it inlined, the helpers' steps included.
#ifndef TAILSEEK_FLATTEN
#define TAILSEEK_FLATTEN __attribute__((flatten))
#endif

namespace tailseek::arm64 {

inline std::uint64_t load64(const std::byte* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t load32(const std::byte* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint16_t load16(const std::byte* p) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The raw register after `size` bytes, one stream: eight bytes a step, then
// four, two, one. Bound by CRC32X's latency, one step after another.
TAILSEEK_TARGET_CRC inline std::uint32_t feed(std::uint32_t reg, const std::byte* p,
                                              std::size_t size) {
  for (; size >= 8; p += 8, size -= 8) reg = __crc32d(reg, load64(p));
  if (size & 4) {
    reg = __crc32w(reg, load32(p));
    p += 4;
  }
  if (size & 2) {
    reg = __crc32h(reg, load16(p));
    p += 2;
  }
  if (size & 1) reg = __crc32b(reg, static_cast<std::uint8_t>(*p));
  return reg;
}

// x^(-33) mod P (x has order 2^32 - 1): a factor times it, as PMULL's operand,
// makes reduce_product give the plain product.
inline constexpr std::uint32_t kXToTheMinus33 = crc32_constants::x_to_the(0xFFFFFFFFu - 33);

// The carry-less product of two 32-bit values.
TAILSEEK_TARGET_CRC_PMULL inline std::uint64_t carryless_product(std::uint32_t a, std::uint32_t b) {
  return vgetq_lane_u64(vreinterpretq_u64_p128(vmull_p64(a, b)), 0);
}

// a * b * x^33 mod P, from their carry-less product (see the top).
TAILSEEK_TARGET_CRC inline std::uint32_t reduce_product(std::uint64_t product) {
  return __crc32d(0, product);
}

}  // namespace tailseek::arm64
