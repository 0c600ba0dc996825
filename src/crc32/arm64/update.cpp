// The ARM64 engines' `update` and multiplication. Compiled only for AArch64
// Linux targets. Two ways to the same register:
//
// The CRC32 instructions over three interleaved streams, joined by
// multiplication (PMULL where the processor has it, table look-ups where
// not). One stream of CRC32X is bound by the instruction's latency: each step
// waits for the one before. Three streams laid end to end (A, B, C, each of L
// bytes) run side by side, B and C from a zero register, and join by the
// algebra of crc32.hpp:
//   register after A|B|C = A's * x^(16L) xor B's * x^(8L) xor C's (mod P).
// The technique is Intel's for its CRC32 instruction (V. Gopal et al., "Fast
// CRC Computation for iSCSI Polynomial Using CRC32 Instruction", 2011);
// libdeflate's arm/crc32_impl.h joins the streams the same way.
//
// Folding by PMULL, the core of fold_core.hpp over NEON's 128-bit width
// (arm64/fold.hpp): eight accumulators, 128 bytes a step, each 16 bytes one
// load, a PMULL, a PMULL2 and two EOR.
//
// Which is faster depends on how many PMULL the core issues a cycle, against
// its one CRC32X. Published figures (an estimate from them, not a timing: no
// ARM64 machine is at hand):
//   Neoverse N1, Cortex-A76 (Graviton2, Raspberry Pi 5): CRC32X on the one M
//     pipe, latency 2; PMULL on V0 only, latency 3 (GCC's neoverse-n1.md, from
//     Arm's N1 Software Optimization Guide). Both ways do 8 bytes a cycle.
//   Neoverse N2: CRC32X on M0, PMULL on V0 only (LLVM's AArch64SchedNeoverseN2):
//     8 bytes a cycle both ways.
//   Neoverse V1 (Graviton3): CRC32X on M0, latency 2; PMULL on any of the four
//     V pipes, latency 2 (LLVM's AArch64SchedNeoverseV1, from Arm's V1 guide):
//     folding does 16 bytes a cycle (two PMULL and two EOR on four pipes),
//     the CRC32 streams 8.
//   Apple M1: CRC32X latency 3, one a cycle (D. Johnson, "Faster CRC32 on the
//     Apple M1", 2022); libdeflate's author measured 25.5 GB/s for interleaved
//     CRC32 instructions and 68 GB/s for wide PMULL folding there
//     (libdeflate's arm/cpu_features.c).
//   Cortex-A53 and A55, in order: PMULL and 128-bit loads issue every other
//     cycle (ISA-L's crc/aarch64 notes); libdeflate found its CRC32 streams
//     30 % faster than its PMULL folding on a Cortex-A53 and 70 % on Graviton2.
// So folding pays only on the cores with several SIMD pipes for PMULL, and the
// CRC32 streams are as fast or faster everywhere else. AT_HWCAP does not say
// how many pipes a core has; the SHA3 extension does, near enough: as far as
// their /proc/cpuinfo flags go (from memory, but for the Cortex-A55, in M.
// Juszkiewicz's "AArch64 SoC features table", 2022), Neoverse N2, V1, V2 and
// Apple's cores have it, and Neoverse N1, Cortex-A76, A72, A55 and A53 do
// not. The folding engine asks for it (arm64/engines.cpp), though it runs no
// SHA3 instruction.
//
// Cost, in instructions executed, counted under qemu (GCC 12, -O3), per byte:
//              64 B   256 B   1 KiB   4 KiB
//   streams    0.94   0.68    0.45    0.40  (PMULL joins; look-ups: 0.61 at 256 B)
//   folding     -     0.56    0.37    0.32
//   portable   4.53   4.23    4.15    4.13
#include <array>
#include <cstddef>
#include <cstdint>

#include "arm64/crc_instructions.hpp"
#include "arm64/fold.hpp"
#include "arm64/kernels.hpp"
#include "constants.hpp"
#include "engines.hpp"
#include "fold_core.hpp"

namespace tailseek {
namespace {

using arm64::carryless_product;
using arm64::kXToTheMinus33;
using arm64::reduce_product;
using crc32_constants::multiply;
using crc32_constants::x_to_the;

// Streams of this many bytes (a multiple of it up to kMaxStream) with PMULL:
// three short streams already beat one, as joining costs two multiplications
// and a CRC32X.
constexpr std::size_t kPmullStreamStep = 64;
// Up to this, the constants' table stays small (16 pairs) and the join a small
// share of a round of 3 KiB.
constexpr std::size_t kPmullMaxStream = 1024;

// Joining A, B and C of one stream length: A * x^(16L) and B * x^(8L) by PMULL,
// summed before the one reduction (each factor times x^(-33), see
// arm64/crc_instructions.hpp).
struct JoinByPmull {
  static constexpr std::size_t kMinStream = kPmullStreamStep;
  static constexpr std::size_t kMaxStream = kPmullMaxStream;

  struct Factors {
    std::uint32_t over_two_streams;
    std::uint32_t over_one_stream;
  };
  // At [k]: for streams of k * kPmullStreamStep bytes.
  static constexpr auto kFactors = [] {
    std::array<Factors, kMaxStream / kMinStream + 1> factors{};
    for (std::size_t k = 1; k < factors.size(); ++k) {
      const std::uint64_t bits = 8 * k * kPmullStreamStep;
      factors[k] = {multiply(x_to_the(2 * bits), kXToTheMinus33),
                    multiply(x_to_the(bits), kXToTheMinus33)};
    }
    return factors;
  }();

  TAILSEEK_TARGET_CRC_PMULL static std::uint32_t join(std::uint32_t a, std::uint32_t b,
                                                      std::uint32_t c, std::size_t stream) {
    const Factors& f = kFactors[stream / kMinStream];
    return reduce_product(carryless_product(a, f.over_two_streams) ^
                          carryless_product(b, f.over_one_stream)) ^
           c;
  }
};
static_assert(multiply(JoinByPmull::kFactors[1].over_one_stream, x_to_the(33)) ==
                  x_to_the(8 * kPmullStreamStep),
              "the factor for one stream of 64 bytes is x^(512 - 33)");

// Without PMULL: one stream length, its shift by look-ups of each byte of a
// register (a product is the xor of its bytes' products). Long streams keep the
// look-ups, eight a round, a small share of the round.
constexpr std::size_t kTableStream = 512;

struct JoinByTable {
  static constexpr std::size_t kMinStream = kTableStream;
  static constexpr std::size_t kMaxStream = kTableStream;

  // At [place][v]: byte value v in byte `place` of a register, times x^(8 *
  // kTableStream) mod P.
  static constexpr auto kOverStream = [] {
    std::array<std::array<std::uint32_t, 256>, 4> table{};
    constexpr std::uint32_t factor = x_to_the(8 * kTableStream);
    for (std::uint32_t place = 0; place < 4; ++place) {
      for (std::uint32_t v = 0; v < 256; ++v) table[place][v] = multiply(v << (8 * place), factor);
    }
    return table;
  }();

  static std::uint32_t shift(std::uint32_t reg) {
    return kOverStream[0][reg & 0xFF] ^ kOverStream[1][(reg >> 8) & 0xFF] ^
           kOverStream[2][(reg >> 16) & 0xFF] ^ kOverStream[3][reg >> 24];
  }

  // (A * x^(8L) xor B) * x^(8L) xor C.
  static std::uint32_t join(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::size_t) {
    return shift(shift(a) ^ b) ^ c;
  }
};

TAILSEEK_TARGET_CRC inline std::uint32_t step8(std::uint32_t reg, const std::byte* p) {
  return __crc32d(reg, arm64::load64(p));
}

// One round: the register after three streams of `stream` bytes from `p`.
template <class Join>
[[gnu::always_inline]] inline std::uint32_t three_streams(std::uint32_t reg, const std::byte* p,
                                                          std::size_t stream) {
  std::uint32_t a = reg, b = 0, c = 0;
  const std::byte* const end = p + stream;
  for (; p != end; p += 8) {
    a = step8(a, p);
    b = step8(b, p + stream);
    c = step8(c, p + 2 * stream);
  }
  return Join::join(a, b, c, stream);
}

// The raw register after `size` bytes: rounds of the longest streams, then one
// of the longest that fit (in steps of Join::kMinStream), then the rest as one
// stream. The core has no target; an engine with Join's inlines it.
template <class Join>
[[gnu::always_inline]] inline std::uint32_t feed_interleaved(std::uint32_t reg, const std::byte* p,
                                                             std::size_t size) {
  constexpr std::size_t kMinRound = 3 * Join::kMinStream;
  if (size < kMinRound + 8) return arm64::feed(reg, p, size);
  // Every stream's loads 8-byte aligned: none crosses a cache line.
  const std::size_t to_aligned = -reinterpret_cast<std::uintptr_t>(p) & 7;
  reg = arm64::feed(reg, p, to_aligned);
  p += to_aligned;
  size -= to_aligned;
  for (; size >= 3 * Join::kMaxStream; p += 3 * Join::kMaxStream, size -= 3 * Join::kMaxStream) {
    reg = three_streams<Join>(reg, p, Join::kMaxStream);
  }
  if (size >= kMinRound) {
    const std::size_t stream = size / kMinRound * Join::kMinStream;
    reg = three_streams<Join>(reg, p, stream);
    p += 3 * stream;
    size -= 3 * stream;
  }
  return arm64::feed(reg, p, size);
}

}  // namespace

TAILSEEK_TARGET_CRC TAILSEEK_FLATTEN std::uint32_t crc32_update_arm64_crc32(std::uint32_t checksum,
                                                                            const std::byte* data,
                                                                            std::size_t size) {
  return ~feed_interleaved<JoinByTable>(~checksum, data, size);
}

TAILSEEK_TARGET_CRC_PMULL TAILSEEK_FLATTEN std::uint32_t crc32_update_arm64_crc32_pmull(
    std::uint32_t checksum, const std::byte* data, std::size_t size) {
  return ~feed_interleaved<JoinByPmull>(~checksum, data, size);
}

namespace {

// Eight accumulators (x^1056, x^992 a step). An accumulator's step is a
// PMULL and two EOR, 6 cycles on Neoverse V1, which folds 16 bytes a cycle:
// six accumulators in flight keep it busy, eight leave room (four executed
// more instructions too: 0.34 a byte at 4 KiB against 0.32).
TAILSEEK_TARGET_CRC_PMULL TAILSEEK_FLATTEN std::uint32_t update_128_by8(std::uint32_t checksum,
                                                                        const std::byte* data,
                                                                        std::size_t size) {
  return fold_update<arm64::Width128, 8>(checksum, data, size);
}

// Below this, the CRC32 streams: folding takes two steps of eight
// accumulators from here, and executes fewer instructions than the streams
// from here on (0.56 against 0.68 a byte at 256 bytes; 0.78 against 0.72 at
// 128).
constexpr std::size_t kFoldMinSize = 256;

}  // namespace

std::uint32_t crc32_update_arm64_pmull_fold(std::uint32_t checksum, const std::byte* data,
                                            std::size_t size) {
  if (size < kFoldMinSize) return crc32_update_arm64_crc32_pmull(checksum, data, size);
  return update_128_by8(checksum, data, size);
}

// a * b: their carry-less product one bit up is the 64-bit polynomial a * b
// itself (bit k for x^(63-k)): its low 32 bits hold the degrees 32 to 63, as a
// register U times x^32, its high 32 bits the degrees below 32, already
// reduced. CRC32W(0, U) is U * x^32 mod P.
TAILSEEK_TARGET_CRC_PMULL std::uint32_t multiply_mod_p_arm64_pmull(std::uint32_t a,
                                                                   std::uint32_t b) {
  const std::uint64_t product = carryless_product(a, b) << 1;
  return __crc32w(0, static_cast<std::uint32_t>(product)) ^
         static_cast<std::uint32_t>(product >> 32);
}

}  // namespace tailseek
