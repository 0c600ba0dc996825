// The ARM64 side of folding (fold_core.hpp): the traits of NEON's 128-bit
// width, with PMULL and PMULL2 for the two multiplications of a fold, and the
// CRC32 instructions for the end: CRC32X twice turns the last 128-bit lane
// into the register (no Barrett step), and the bytes after the last whole
// vector go through them too. Each function carries the target of the
// extensions it uses; nothing here runs until the engine's predicate
// (arm64/engines.cpp) says the processor has them.
#pragma once

#include <arm_acle.h>
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "arm64/crc_instructions.hpp"
#include "fold_core.hpp"

namespace tailseek::arm64 {

struct Width128 {
  using Vector = uint64x2_t;
  static constexpr std::size_t kLanes = 1;

  TAILSEEK_TARGET_CRC_PMULL static void load(Vector& v, const std::byte* p) {
    v = vreinterpretq_u64_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)));
  }
  TAILSEEK_TARGET_CRC_PMULL static void add_preset(Vector& v, std::uint32_t reg) {
    v = veorq_u64(v, vsetq_lane_u64(reg, vdupq_n_u64(0), 0));
  }
  // Lane 0 multiplies the lower lane of the accumulator (its upper degrees).
  TAILSEEK_TARGET_CRC_PMULL static void broadcast(Vector& v, const FoldPair& pair) {
    v = vcombine_u64(vcreate_u64(pair.upper_degree), vcreate_u64(pair.lower_degree));
  }
  TAILSEEK_TARGET_CRC_PMULL static void load_pairs(Vector& v, const FoldPair* pairs) {
    v = vld1q_u64(reinterpret_cast<const std::uint64_t*>(pairs));
  }
  // PMULL on the lower lanes, PMULL2 on the upper ones.
  TAILSEEK_TARGET_CRC_PMULL static void fold(Vector& acc, const Vector& k, const Vector& data) {
    const poly64x2_t a = vreinterpretq_p64_u64(acc);
    const poly64x2_t b = vreinterpretq_p64_u64(k);
    const uint64x2_t lower =
        vreinterpretq_u64_p128(vmull_p64(vgetq_lane_p64(a, 0), vgetq_lane_p64(b, 0)));
    const uint64x2_t upper = vreinterpretq_u64_p128(vmull_high_p64(a, b));
    acc = veorq_u64(veorq_u64(lower, upper), data);
  }
  TAILSEEK_TARGET_CRC_PMULL static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = veorq_u64(a, b);
  }
  // The lane stands for 16 bytes of message at the end of what was folded:
  // fed to a zero register, they give that register.
  TAILSEEK_TARGET_CRC_PMULL static std::uint32_t finish(const Vector& v, const std::byte* data,
                                                        std::size_t size) {
    const std::uint32_t reg = __crc32d(__crc32d(0, vgetq_lane_u64(v, 0)), vgetq_lane_u64(v, 1));
    return ~feed(reg, data, size);
  }
};

}  // namespace tailseek::arm64
