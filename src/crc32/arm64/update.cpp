// The ARM64 engines' `update` and multiplication: the CRC32 instructions over
// three interleaved streams, joined by multiplication (PMULL where the
// processor has it, table look-ups where not). Compiled only for AArch64 Linux
// targets.
//
// One stream of CRC32X is bound by the instruction's latency: each step waits
// for the one before. Three streams laid end to end (A, B, C, each of L bytes)
// run side by side, B and C from a zero register, and join by the algebra of
// crc32.hpp:
//   register after A|B|C = A's * x^(16L) xor B's * x^(8L) xor C's (mod P).
// The technique is Intel's for its CRC32 instruction (V. Gopal et al., "Fast
// CRC Computation for iSCSI Polynomial Using CRC32 Instruction", 2011);
// libdeflate's arm/crc32_impl.h joins the streams the same way.
//
// Cost, in instructions executed, counted under qemu (GCC 12, -O3): the loop is
// 3 loads and 3 CRC32X per 24 bytes plus its count; with the joins, 0.40
// instructions a byte on 4 KiB (0.45 on 1 KiB, 0.68 on 256 bytes, 0.94 on 64
// bytes as one stream), against 4.1 for the portable engine. Speed on paper, no
// ARM64 machine being at hand to time it: Arm's Cortex-A76 and Neoverse N1
// Software Optimization Guides give CRC32X a latency of 2 cycles at a
// throughput of 1 per cycle, so one stream does 4 bytes a cycle and two or more
// streams 8 (three cover a latency of 3, as some cores have); at 2.5-3 GHz that
// is an estimated 20-24 GB/s against 10-12 for one stream.
//
// Folding with PMULL instead (x86/fold.hpp's method on 128-bit NEON) does 16
// bytes with two PMULL and two EOR: on Neoverse N1, with one PMULL a cycle,
// that too is 8 bytes a cycle, no gain; on cores that run several PMULL a cycle
// but one CRC32X (Apple's M1, as D. Johnson's "Faster CRC32 on the Apple M1",
// 2022, shows), it would gain, as would running both side by side on separate
// pipes. An estimate, for when the folding core is shared between the
// architectures.
#include <array>
#include <cstddef>
#include <cstdint>

#include "arm64/crc_instructions.hpp"
#include "constants.hpp"
#include "arm64/kernels.hpp"
#include "engines.hpp"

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
