// CRC-32 by carry-less multiplication: one folding core for any vector width
// of any architecture, written over the width's traits.
//
// Folding, in short. A CRC only needs the message modulo P, and a 128-bit
// block A that stands d bits before a later block B can be replaced by
// A * x^d mod P xored into B without changing the remainder. Split A into
// its upper-degree half H and lower-degree half L (64 bits each):
//   A * x^d = H * x^(d+64) + L * x^d,
// so two carry-less multiplications of 64 by 32 bits, by x^(d+64) mod P and
// x^d mod P, give a 96-bit value congruent to A * x^d (the constants are
// stored so that the product lands aligned with B, see fold_constant). Each
// accumulator folds its block forward over the distance the loop advances,
// with several accumulators in flight so the multiplier's latency is hidden;
// at the end every 128-bit lane is folded onto the last one, which is folded
// to 96 bits and then brought to the 32-bit remainder by Barrett reduction:
// with mu = floor(x^96 / P), the quotient of a 96-bit value V by P is the
// part from x^64 up of (V's upper 64 bits) * mu, so V mod P = V - quotient * P
// needs two more multiplications and no division.
//
// The preset is applied by xoring the inverted running checksum into the
// first 32 bits; tails shorter than a 16-byte block go to the portable engine.
//
// References: V. Gopal et al., "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ Instruction", Intel, 2009, for folding and the Barrett
// step; Intel's ISA-L (crc/) and libdeflate (lib/x86/) show the same method
// on wider vectors.
//
// The layout: fold_update is the core, written once over a width's traits
// (the x86 ones are in x86/fold/fold.hpp); an engine is a function with the
// width's instruction-set target that calls it, marked flatten so the
// traits' small functions are inlined into it. The core and the traits take
// vectors by reference: the core itself has no target, and passing a wide
// vector by value there would change the calling convention.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "constants.hpp"

namespace tailseek {

// The two constants of a fold over d bits, as a 128-bit lane in memory: the
// lower 64 bits multiply the upper-degree half (x^(d+32) mod P), the upper 64
// bits the lower-degree half (x^(d-32) mod P). The halves swap places in
// reflected storage: the first bytes of a block carry the highest degrees.
struct FoldPair {
  std::uint64_t upper_degree;
  std::uint64_t lower_degree;
};
static_assert(sizeof(FoldPair) == 16, "one 128-bit lane: arrays of pairs load as vectors");

constexpr FoldPair fold_over(std::size_t bits) {
  return {crc32_constants::fold_constant(bits + 32), crc32_constants::fold_constant(bits - 32)};
}

// x^160, x^96: one 16-byte block onward, and 128 -> 96 bits in the reduction.
inline constexpr FoldPair kFold128 = fold_over(128);
static_assert(kFold128.upper_degree == 0x1751997D0 && kFold128.lower_degree == 0x0CCAA009E,
              "x^160 and x^96 mod P, as published");
// x^544, x^480: the 128-bit engine's step of four blocks (the published pair
// guards the others, which fold_over derives the same way).
static_assert(fold_over(512).upper_degree == 0x154442BD4 &&
                  fold_over(512).lower_degree == 0x1C6E41596,
              "x^544 and x^480 mod P, as published");

// A fold over no distance: x^32 and x^(-32) = x^(2^32 - 1 - 32) mod P (x has
// order 2^32 - 1). It gives a value congruent to the block itself, so the
// last block goes through the same step as the others.
inline constexpr FoldPair kFoldNone = {crc32_constants::fold_constant(32),
                                       crc32_constants::fold_constant(0xFFFFFFFFu - 32)};

// The pairs that fold every lane of kAccumulators accumulators of kLanes
// lanes straight onto the very last lane: lane b of the last kBlocks 16-byte
// blocks goes over (kBlocks - 1 - b) * 128 bits, by x^((kBlocks-1-b)*128 + 32)
// and x^((kBlocks-1-b)*128 - 32) mod P, the last block by kFoldNone. The
// table is written twice over, so that accumulators standing in rotated
// order find theirs at one offset from a single starting point.
template <std::size_t kAccumulators, std::size_t kLanes>
inline constexpr auto kOntoLastTwice = [] {
  constexpr std::size_t kBlocks = kAccumulators * kLanes;
  std::array<FoldPair, 2 * kBlocks> pairs{};
  for (std::size_t b = 0; b < kBlocks; ++b) {
    pairs[b] = b + 1 < kBlocks ? fold_over((kBlocks - 1 - b) * 128) : kFoldNone;
    pairs[kBlocks + b] = pairs[b];
  }
  return pairs;
}();

// body(std::integral_constant<std::size_t, j>{}) for j = 0 .. kCount - 1,
// each index a constant, so arrays indexed by it stay in registers.
template <class Body, std::size_t... kIndex>
[[gnu::always_inline]] inline void for_each_index(Body& body, std::index_sequence<kIndex...>) {
  (body(std::integral_constant<std::size_t, kIndex>{}), ...);
}
template <std::size_t kCount, class Body>
[[gnu::always_inline]] inline void for_each_index(Body&& body) {
  for_each_index(body, std::make_index_sequence<kCount>{});
}

// A width's traits W: the vector type, its 128-bit lanes, and
//   load(v, p)               v = the bytes at p
//   add_preset(v, reg)       v ^= reg in the first 32 bits
//   broadcast(v, pair)       the same fold pair in every lane
//   load_pairs(v, pairs)     lane l takes pairs[l]
//   fold(acc, k, data)       acc = acc folded by k's distance, xored with data
//   xor_(r, a, b)            r = a ^ b
//   finish(v, data, size)    the CRC-32 that the lanes of v stand for, once
//                            the `size` (< one vector) bytes at `data` follow:
//                            the lanes folded onto one and reduced to 32 bits

// The CRC-32 of `size` bytes (at least kAccumulators vectors) continuing from
// `checksum`. kAccumulators vectors are fed side by side, each folded over
// all of them per step. The `left` whole vectors after the last step go to
// the first `left` accumulators (so each fold stays independent of the
// others), which makes those the newest; then every lane of every
// accumulator is folded straight onto the very last lane at once, each over
// its own distance, and the results xored pairwise: one multiplication deep
// instead of a chain. Called only from an engine with W's target.
template <class W, std::size_t kAccumulators>
[[gnu::always_inline]] inline std::uint32_t fold_update(std::uint32_t checksum,
                                                        const std::byte* data, std::size_t size) {
  static_assert((kAccumulators & (kAccumulators - 1)) == 0, "pairwise xor at the end");
  using Vector = typename W::Vector;
  constexpr std::size_t kBytes = 16 * W::kLanes;
  constexpr std::size_t kStep = kAccumulators * kBytes;
  // x^(8 * kStep + 32), x^(8 * kStep - 32): each accumulator over one step.
  constexpr FoldPair kStepPair = fold_over(8 * kStep);

  Vector acc[kAccumulators];
  for_each_index<kAccumulators>([&](auto j) { W::load(acc[j], data + j * kBytes); });
  W::add_preset(acc[0], ~checksum);
  data += kStep;
  size -= kStep;
  Vector k_step;
  W::broadcast(k_step, kStepPair);
  for (; size >= kStep; data += kStep, size -= kStep) {
    for_each_index<kAccumulators>([&](auto j) {
      Vector block;
      W::load(block, data + j * kBytes);
      W::fold(acc[j], k_step, block);
    });
  }
  // Vector j left stands one step after accumulator j.
  const std::size_t left = size / kBytes;
  for_each_index<kAccumulators - 1>([&](auto j) {
    if (j < left) {
      Vector block;
      W::load(block, data + j * kBytes);
      W::fold(acc[j], k_step, block);
    }
  });
  data += left * kBytes;
  size -= left * kBytes;
  // Oldest first, the accumulators now stand acc[left], ...,
  // acc[kAccumulators - 1], acc[0], ..., acc[left - 1].
  const FoldPair* pairs =
      kOntoLastTwice<kAccumulators, W::kLanes>.data() + (kAccumulators - left) * W::kLanes;
  Vector zero;
  W::broadcast(zero, FoldPair{0, 0});
  for_each_index<kAccumulators>([&](auto j) {
    Vector k;
    W::load_pairs(k, pairs + j * W::kLanes);
    W::fold(acc[j], k, zero);
  });
  for_each_index<kAccumulators / 2>(
      [&](auto j) { W::xor_(acc[2 * j], acc[2 * j], acc[2 * j + 1]); });
  if constexpr (kAccumulators >= 4) {
    for_each_index<kAccumulators / 4>(
        [&](auto j) { W::xor_(acc[4 * j], acc[4 * j], acc[4 * j + 2]); });
  }
  if constexpr (kAccumulators >= 8) {
    for_each_index<kAccumulators / 8>(
        [&](auto j) { W::xor_(acc[8 * j], acc[8 * j], acc[8 * j + 4]); });
  }
  static_assert(kAccumulators <= 8, "the pairwise xor above goes three levels deep");
  return W::finish(acc[0], data, size);
}

}  // namespace tailseek
