// What the short-stride kernels share, whatever their instruction set: the
// registers held in planes, the exact test for a register that becomes zero
// within a step, the step's linear map as sixteen-entry look-ups, and the
// loop over groups of four steps.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "engines.hpp"

namespace tailseek::x86 {

// The streams of one 128-bit plane, one per byte.
inline constexpr std::size_t kPlaneStreams = 16;

// The sets of K::kStreams streams a kernel over traits K feeds side by side
// to make the contract's kByteStreams.
template <class K>
inline constexpr std::size_t kSetsOf = kByteStreams / K::kStreams;

// A set's sixteen registers in planes: byte s of plane j is byte j of
// register s, the order the nibble kernels keep in each 128-bit lane. Their
// load_planes (x86/nibble_planes.hpp) builds the vectors; this is the way
// back, from the planes stored.
using Planes = std::array<std::array<std::uint8_t, kPlaneStreams>, 4>;

inline void planes_to_registers(const Planes& planes, std::uint32_t* registers) {
  for (std::size_t s = 0; s < kPlaneStreams; ++s) {
    std::uint32_t reg = 0;
    for (std::size_t j = 0; j < 4; ++j) reg |= std::uint32_t{planes[j][s]} << (8 * j);
    registers[s] = reg;
  }
}

// Whether a register becomes zero at one of the four positions of a step,
// from masks with one bit per register (the same bit in each): reg_zero_j
// where its byte j is zero, fed_zero_j where byte j of (register xor word)
// is. Fed d <= 3 of the word's bytes, the register is zero exactly when it
// equals those d bytes: its bytes below d equal the word's and those from d
// up are zero.
constexpr bool becomes_zero_within_step(std::uint64_t reg_zero_0, std::uint64_t reg_zero_1,
                                        std::uint64_t reg_zero_2, std::uint64_t reg_zero_3,
                                        std::uint64_t fed_zero_0, std::uint64_t fed_zero_1,
                                        std::uint64_t fed_zero_2) {
  const std::uint64_t at_0 = reg_zero_0 & reg_zero_1 & reg_zero_2;
  const std::uint64_t at_1 = fed_zero_0 & reg_zero_1 & reg_zero_2;
  const std::uint64_t at_2 = fed_zero_0 & fed_zero_1 & reg_zero_2;
  const std::uint64_t at_3 = fed_zero_0 & fed_zero_1 & fed_zero_2;
  return (reg_zero_3 & (at_0 | at_1 | at_2 | at_3)) != 0;
}

// What every way of becoming zero within a step needs: plane 3 of the
// register zero, and plane 2 of the register or of register xor word. On
// random bytes a stream meets it once in 32768 steps, so a branch on it is
// all but always foreseen, where one on plane 3 alone fails once in 16
// steps of sixteen streams.
// Masks as for becomes_zero_within_step; either_zero_2 where byte 2 of the
// register or of register xor word is zero.
constexpr bool may_become_zero_within_step(std::uint64_t reg_zero_3, std::uint64_t either_zero_2) {
  return (reg_zero_3 & either_zero_2) != 0;
}

// The order to load 16 rows in for the 16x16 byte transposition by four
// rounds of unpacks of rows i and i + 8 (bytes, then words, dwords, qwords;
// Hacker's Delight, 2nd ed., 7-3; x86::transpose_rows), within each 128-bit
// lane: the rounds leave the rows in bit-reversed order, so loading stream
// bitrev(r) as row r puts them back, and column c (byte c of each stream)
// comes out as row c.
inline constexpr std::array<std::size_t, 16> kTransposedRowOrder = [] {
  std::array<std::size_t, 16> order{};
  for (std::size_t r = 0; r < 16; ++r) {
    order[r] = ((r & 1) << 3) | ((r & 2) << 1) | ((r & 4) >> 1) | ((r & 8) >> 3);
  }
  return order;
}();
static_assert(kTransposedRowOrder[1] == 8 && kTransposedRowOrder[2] == 4 &&
                  kTransposedRowOrder[14] == 7,
              "the bits of the index reversed");

// The map F of a step, byte by byte and nibble by nibble: [i][j][h] is the
// table of byte i of F applied to each nibble n standing in half h (0 low,
// 1 high) of byte j, F being multiplication by `factor` mod P; F of any
// register is the xor of the look-ups of its eight nibbles, output byte by
// output byte. Each table stands kLanes times over, once for each 128-bit
// lane of a vector, so that a look-up loads it whole.
template <std::size_t kLanes>
using NibbleTables =
    std::array<std::array<std::array<std::array<std::uint8_t, 16 * kLanes>, 2>, 4>, 4>;

template <std::size_t kLanes = 1>
constexpr NibbleTables<kLanes> nibble_tables(std::uint32_t factor) {
  // By linearity, from the images of the register's 32 bits: bit 31 - k
  // stands for x^k, whose image is factor * x^k, a shift away from the one
  // before. 32 steps and 120 xors, cheap enough to build at run time.
  std::array<std::uint32_t, 32> image_of_bit{};
  for (std::size_t k = 0; k < 32; ++k) {
    image_of_bit[31 - k] = factor;
    factor = (factor >> 1) ^ ((factor & 1) != 0 ? crc32_constants::kPolynomial : 0);
  }
  NibbleTables<kLanes> tables{};
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t h = 0; h < 2; ++h) {
      std::array<std::uint32_t, 16> image{};
      for (std::uint32_t n = 1; n < 16; ++n) {
        const std::uint32_t low_bit = n & (~n + 1);
        image[n] = image[n ^ low_bit] ^ image_of_bit[8 * j + 4 * h + std::countr_zero(low_bit)];
      }
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t b = 0; b < 16 * kLanes; ++b) {
          tables[i][j][h][b] = static_cast<std::uint8_t>(image[b % 16] >> (8 * i));
        }
      }
    }
  }
  return tables;
}

// Feeding four bytes from a register and no data multiplies it by x^32.
template <std::size_t kLanes = 1>
inline constexpr NibbleTables<kLanes> kStepNibbles =
    nibble_tables<kLanes>(crc32_constants::x_to_the(32));
// The same from the slice tables, built by feeding bits: byte j of the
// register meets slice table 3 - j.
static_assert(
    [] {
      for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t h = 0; h < 2; ++h) {
          for (std::uint32_t n = 0; n < 16; ++n) {
            std::uint32_t image = 0;
            for (std::size_t i = 0; i < 4; ++i) {
              image |= std::uint32_t{kStepNibbles<>[i][j][h][n]} << (8 * i);
            }
            if (image != crc32_constants::kSliceTables[3 - j][n << (4 * h)]) return false;
          }
        }
      }
      return true;
    }(),
    "the look-ups agree with the slice tables");

// How a kernel's traits have a group's steps fed to their sets.
enum class GroupFeed { kStepByStep, kSetBySet, kInPairs };

// The steps a kernel's traits K load at once: K::kGroupSteps where they
// say, else four.
template <class K>
inline constexpr std::size_t kGroupStepsOf = [] {
  if constexpr (requires { K::kGroupSteps; }) {
    return K::kGroupSteps;
  } else {
    return std::size_t{4};
  }
}();

// A group of kSteps steps fed one step at a time (GroupFeed::kStepByStep),
// for traits with
//   zero_within_step(regs, word)  whether a register becomes zero within it
//   feed_step(regs, word)
// Unrolled, which GCC does not do of itself here. Over 1 MiB in cache,
// rolled and unrolled linked into one program (AMD EPYC, Zen 5, GCC 12,
// 9 rounds), the AVX2 nibble kernel went 9.75 -> 11.25 GB/s and the AVX2
// GFNI kernel 17.24 -> 19.51; the AVX-512 BW kernel, whose groups are of
// eight steps, stayed at 15.4. (Unrolling the SSSE3 kernel's set-by-set
// loop made it slower, 5.32 -> 4.23.)
template <class K, std::size_t kSteps = 4>
[[gnu::always_inline]] inline std::size_t feed_group_step_by_step(
    typename K::Registers (&regs)[kSetsOf<K>], const typename K::Words (&words)[kSetsOf<K>]) {
  static_assert(kSteps <= 8,
                "the pragma below unrolls up to eight (GCC takes no template argument there)");
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kSteps; ++k) {
    // Every set tested, then one branch (rarely taken): `|`, not `||`.
    int zero = 0;
    for (std::size_t set = 0; set < kSetsOf<K>; ++set) {
      zero |= static_cast<int>(K::zero_within_step(regs[set], words[set][k]));
    }
    if (zero != 0) return k;
    for (std::size_t set = 0; set < kSetsOf<K>; ++set) K::feed_step(regs[set], words[set][k]);
  }
  return kSteps;
}

// A group fed one set after the other (GroupFeed::kSetBySet), for traits
// as feed_group_step_by_step whose step needs all the vector registers
// there are (SSSE3's sixteen): interleaving the sets spills them, 1.1 times
// slower on an AMD EPYC, Zen 5. Should a set stop at step k, every set is
// fed again from the group's start, k steps.
template <class K>
[[gnu::always_inline]] inline std::size_t feed_group_set_by_set(
    typename K::Registers (&regs)[kSetsOf<K>], const typename K::Words (&words)[kSetsOf<K>]) {
  typename K::Registers start[kSetsOf<K>];
  for (std::size_t set = 0; set < kSetsOf<K>; ++set) start[set] = regs[set];
  std::size_t stop = 4;
  for (std::size_t set = 0; set < kSetsOf<K>; ++set) {
    for (std::size_t k = 0; k < stop; ++k) {
      if (K::zero_within_step(regs[set], words[set][k])) {
        stop = k;
        break;
      }
      K::feed_step(regs[set], words[set][k]);
    }
  }
  if (stop < 4) {
    for (std::size_t set = 0; set < kSetsOf<K>; ++set) {
      regs[set] = start[set];
      for (std::size_t k = 0; k < stop; ++k) K::feed_step(regs[set], words[set][k]);
    }
  }
  return stop;
}

// A group fed two steps to a link of the dependency chain
// (GroupFeed::kInPairs), for traits with
//   Pair                             the values below
//   feed_pair(pair, regs, w0, w1)    pair.fed = regs ^ w0, pair.once = F(fed),
//                                    pair.fed_once = once ^ w1 and pair.next
//                                    = F(F(fed)) ^ F(w1): the registers two
//                                    steps on, without waiting for `once`
//   may_become_zero(regs, fed)       may_become_zero_within_step's condition
//   becomes_zero(regs, fed)          becomes_zero_within_step's
// F(F(fed)) costs the transforms of F(fed) over again, but the chain from
// one group to the next goes through one transform per two steps.
template <class K, std::size_t kSteps = 4>
[[gnu::always_inline]] inline std::size_t feed_group_in_pairs(
    typename K::Registers (&regs)[kSetsOf<K>], const typename K::Words (&words)[kSetsOf<K>]) {
  for (std::size_t k = 0; k < kSteps; k += 2) {
    typename K::Pair pairs[kSetsOf<K>]{};
    // Every test made, then one branch (rarely taken): `|`, not `||`.
    int may = 0;
    for (std::size_t set = 0; set < kSetsOf<K>; ++set) {
      typename K::Pair& pair = pairs[set];
      K::feed_pair(pair, regs[set], words[set][k], words[set][k + 1]);
      may |= static_cast<int>(K::may_become_zero(regs[set], pair.fed)) |
             static_cast<int>(K::may_become_zero(pair.once, pair.fed_once));
    }
    if (may != 0) {
      int at_first = 0;
      int at_second = 0;
      for (std::size_t set = 0; set < kSetsOf<K>; ++set) {
        at_first |= static_cast<int>(K::becomes_zero(regs[set], pairs[set].fed));
        at_second |= static_cast<int>(K::becomes_zero(pairs[set].once, pairs[set].fed_once));
      }
      if (at_first != 0) return k;
      if (at_second != 0) {
        for (std::size_t set = 0; set < kSetsOf<K>; ++set) regs[set] = pairs[set].once;
        return k + 1;
      }
    }
    for (std::size_t set = 0; set < kSetsOf<K>; ++set) regs[set] = pairs[set].next;
  }
  return kSteps;
}

// A group of kSteps steps fed to every set as K::kGroupFeed says; the steps
// fed.
template <class K, std::size_t kSteps>
[[gnu::always_inline]] inline std::size_t feed_group(typename K::Registers (&regs)[kSetsOf<K>],
                                                     const typename K::Words (&words)[kSetsOf<K>]) {
  if constexpr (K::kGroupFeed == GroupFeed::kStepByStep) {
    return feed_group_step_by_step<K, kSteps>(regs, words);
  } else if constexpr (K::kGroupFeed == GroupFeed::kSetBySet) {
    static_assert(kSteps == 4, "set by set goes four steps at a time");
    return feed_group_set_by_set<K>(regs, words);
  } else {
    return feed_group_in_pairs<K, kSteps>(regs, words);
  }
}

// The loop every kernel shares, over a kernel's traits K for one set of
// K::kStreams streams:
//   Registers, Words                the vectors of a set's registers and of
//                                   its group of steps of data
//   load_registers(regs, registers) / store_registers(regs, registers)
//   load_words(words, data, offset) a group's steps of each stream from
//                                   `offset`: four, or K::kGroupSteps where
//                                   the traits say (eight), and then
//   load_half_group(words, data, offset)  the first four of them alone,
//                                   for the steps left after the last
//                                   whole group (reading no further)
//   kGroupFeed                      how a group's steps go to every
//                                   set, stopping before one within which a
//                                   register becomes zero (the functions
//                                   above, which return the steps fed)
// The kSetsOf<K> sets are fed side by side: each step's chain of
// dependent look-ups is longer than the time its instructions take to issue
// (on an AMD EPYC, Zen 5, a step of sixteen streams in the AVX2 nibble
// planes took 26 cycles alone, 16 each with three sets interleaved), so a
// second set's steps fill the first one's wait. Whatever the group, the
// kernel stops at a multiple of four steps unless a register becomes zero.
// Called only from a kernel with K's target, which inlines K's members.
template <class K>
[[gnu::always_inline]] inline std::size_t feed_streams(std::uint32_t* registers,
                                                       const std::byte* const* data,
                                                       std::size_t steps) {
  constexpr std::size_t kSets = kSetsOf<K>;
  constexpr std::size_t kGroup = kGroupStepsOf<K>;
  static_assert(kSets * K::kStreams == kByteStreams, "whole sets");
  static_assert(kGroup == 4 || kGroup == 8, "groups of four or eight steps");
  typename K::Registers regs[kSets]{};
  for (std::size_t set = 0; set < kSets; ++set) {
    K::load_registers(regs[set], registers + set * K::kStreams);
  }
  std::size_t done = 0;
  std::size_t fed = kGroup;  // the last group's steps: fewer where a register became zero
  while (fed == kGroup && done + kGroup <= steps) {
    // The pointers read afresh each group: kept across the loop they
    // outnumber the general registers, and the compiler parks them in vector
    // registers, from which every load first needs a move across (2 cycles a
    // step of the 512-bit kernel on an AMD EPYC, Zen 5).
    __asm__("" : "+r"(data));
    typename K::Words words[kSets];
    for (std::size_t set = 0; set < kSets; ++set) {
      K::load_words(words[set], data + set * K::kStreams, 4 * done);
    }
    fed = feed_group<K, kGroup>(regs, words);
    done += fed;
  }
  if constexpr (kGroup == 8) {
    if (fed == kGroup && done + 4 <= steps) {
      typename K::Words words[kSets];
      for (std::size_t set = 0; set < kSets; ++set) {
        K::load_half_group(words[set], data + set * K::kStreams, 4 * done);
      }
      done += feed_group<K, 4>(regs, words);
    }
  }
  for (std::size_t set = 0; set < kSets; ++set) {
    K::store_registers(regs[set], registers + set * K::kStreams);
  }
  return done;
}

}  // namespace tailseek::x86
