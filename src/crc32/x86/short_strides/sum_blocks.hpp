// The zero scan's short strides by sums that need no start: what the
// kernels of the blocks that may hold a zero register share.
//
// Feeding bytes b_0 .. b_(m-1) to a raw register R gives
//   R x^(8m) + sum_i T(b_i) x^(8(m-1-i))   (T the one-byte table, mod P),
// which is zero exactly when R equals
//   S_m = sum_(i<m) T(b_i) x^(-8(i+1)).
// Each term depends on one byte and its place in the block, not on R, so
// S_m is a running sum of look-ups with no chain through the register: the
// streams read every 4 bytes need their registers at each stretch's start
// (a pass of the engine over the piece) and 32 look-ups a step to carry
// them along; here the registers at the blocks' starts come from the chunk
// ends at a stride of 256, as cheap as that pass, and 16 bits of S_m take
// 4 look-ups a byte plane, 16 a step. Sixteen bits let through one position
// in 65536 by chance, about one block in 256, which the scan then walks
// exactly. The terms' tables differ with the byte's place, 16 KiB for 256
// places, loaded as they are needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "engines.hpp"

namespace tailseek::x86 {

// kSumTerms[i][o][h][n]: byte o (0 or 1) of the term of a byte whose half h
// (0 the low nibble, 1 the high) is n, all else zero, at place i of its
// block: T(n << 4h) x^(-8(i+1)) mod P.
using SumTermTables =
    std::array<std::array<std::array<std::array<std::uint8_t, 16>, 2>, 2>, kSumBlockBytes>;
alignas(64) inline constexpr SumTermTables kSumTerms = [] {
  // Each place's terms follow from the place before by bringing them back
  // over one zero byte, the inverse of reg -> (reg >> 8) ^ T(reg & 0xFF):
  // T's top bytes are all different, so the top byte of a register names
  // the row of T that made it. Built from the eight one-bit bytes by
  // linearity, which keeps the compiler's work within clang's limit on
  // constant evaluation.
  const auto& t = crc32_constants::kSliceTables[0];
  std::array<std::uint8_t, 256> row_by_top_byte{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    row_by_top_byte[t[i] >> 24] = static_cast<std::uint8_t>(i);
  }
  std::array<std::uint32_t, 8> bit_terms{};  // the terms of bytes 1 << k
  for (std::size_t k = 0; k < 8; ++k) bit_terms[k] = t[std::size_t{1} << k];
  SumTermTables tables{};
  for (auto& place : tables) {
    for (auto& term : bit_terms) {
      const std::uint8_t row = row_by_top_byte[term >> 24];
      term = ((term ^ t[row]) << 8) | row;
    }
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t n = 0; n < 16; ++n) {
        std::uint32_t term = 0;
        for (std::size_t j = 0; j < 4; ++j) {
          if ((n >> j) & 1) term ^= bit_terms[4 * h + j];
        }
        place[0][h][n] = static_cast<std::uint8_t>(term);
        place[1][h][n] = static_cast<std::uint8_t>(term >> 8);
      }
    }
  }
  return tables;
}();
// One byte fed to a register and brought back over one zero byte is the
// byte itself: the register after it is zero exactly when it equalled it.
static_assert(kSumTerms[0][0][0][9] == 0x09 && kSumTerms[0][0][1][9] == 0x90 &&
                  kSumTerms[0][1][0][15] == 0 && kSumTerms[0][1][1][15] == 0,
              "the first place's terms are the byte");
// The last place's term of byte 0x80 (high nibble 8), by multiplication.
inline constexpr std::uint32_t kLastTermOf0x80 =
    crc32_constants::multiply(crc32_constants::kSliceTables[0][0x80],
                              crc32_constants::x_to_the(0xFFFFFFFFull - 8 * kSumBlockBytes));
static_assert(kSumTerms[kSumBlockBytes - 1][0][1][8] == (kLastTermOf0x80 & 0xFF) &&
                  kSumTerms[kSumBlockBytes - 1][1][1][8] == ((kLastTermOf0x80 >> 8) & 0xFF),
              "the places' terms brought back one byte at a time");

// kBlocks blocks of kSumBlockBytes laid end to end from `data`, ready for a
// kernel: a pointer to each, and the low and high bytes of their starts
// (the two byte planes the sums begin from), block s at index s.
template <std::size_t kBlocks>
struct SumBlockStarts {
  std::array<const std::byte*, kBlocks> blocks{};
  std::array<std::uint8_t, kBlocks> low{};
  std::array<std::uint8_t, kBlocks> high{};

  SumBlockStarts(const std::uint16_t* starts, const std::byte* data) {
    for (std::size_t s = 0; s < kBlocks; ++s) {
      blocks[s] = data + s * kSumBlockBytes;
      low[s] = static_cast<std::uint8_t>(starts[s]);
      high[s] = static_cast<std::uint8_t>(starts[s] >> 8);
    }
  }
};

// The kernels' contract (Crc32MaybeZeroBlocks, engines.hpp) over traits S,
// S::kGroups groups of kSumBlocks blocks at a time: a sum block per byte of
// a vector, a byte plane (byte `place` of every block) per vector, the two
// planes of each place's S_m kept as running sums and their least
// byte-wise or across the block. The groups left over (fewer than
// S::kGroups) are the caller's: the number of groups done is returned. S
// has NibblePlanes' steps (x86/nibble_planes.hpp: load, nibbles,
// look_up_lanes, xor3, or_, min_u8, all_ones, zero_bytes) and
//   kGroups                        groups side by side in a vector
//   Columns, load_columns(columns, blocks, offset)
//                                  16 bytes from `offset` of every block,
//                                  transposed
//   column(v, columns, c)          byte offset + c of every block, taken
//                                  out where it is used: all sixteen taken
//                                  out at once added register moves and
//                                  measured 5 % slower at 512 bits (Zen 5)
// Cost per place: 2 operations to split the nibbles, 4 look-ups, 2 three-way
// xors (4 xors at 256 bits), an or and a minimum, for 32 or 64 blocks.
template <class S>
[[gnu::always_inline]] inline std::size_t maybe_zero_blocks(const std::uint16_t* starts,
                                                            const std::byte* data,
                                                            std::size_t groups,
                                                            std::uint32_t* out) {
  using Vector = typename S::Vector;
  constexpr std::size_t kBlocks = S::kGroups * kSumBlocks;
  static_assert(kBlocks == S::kRegisters, "a block per byte of a vector");
  std::size_t g = 0;
  for (; g + S::kGroups <= groups; g += S::kGroups) {
    const SumBlockStarts<kBlocks> blocks(starts + g * kSumBlocks,
                                         data + g * kSumBlocks * kSumBlockBytes);
    // The two planes of start xor S_m, and their least byte-wise or so far.
    Vector sum0;
    Vector sum1;
    Vector least;
    S::load(sum0, blocks.low);
    S::load(sum1, blocks.high);
    S::all_ones(least);
    for (std::size_t offset = 0; offset < kSumBlockBytes; offset += 16) {
      // Kept out of vector registers, as in the streams' loop
      // (x86/stream_planes.hpp).
      const std::byte* const* pointers = blocks.blocks.data();
      __asm__("" : "+r"(pointers));
      typename S::Columns columns;
      S::load_columns(columns, pointers, offset);
#pragma GCC unroll 16
      for (std::size_t c = 0; c < 16; ++c) {
        const auto& terms = kSumTerms[offset + c];
        Vector low;
        Vector high;
        Vector column;
        S::column(column, columns, c);
        S::nibbles(low, high, column);
        Vector by_low;
        Vector by_high;
        S::look_up_lanes(by_low, terms[0][0], low);
        S::look_up_lanes(by_high, terms[0][1], high);
        S::xor3(sum0, sum0, by_low, by_high);
        S::look_up_lanes(by_low, terms[1][0], low);
        S::look_up_lanes(by_high, terms[1][1], high);
        S::xor3(sum1, sum1, by_low, by_high);
        Vector either;
        S::or_(either, sum0, sum1);
        S::min_u8(least, least, either);
      }
    }
    const std::uint64_t zero = S::zero_bytes(least);
    for (std::size_t k = 0; k < S::kGroups; ++k) {
      out[g + k] = static_cast<std::uint32_t>(zero >> (32 * k));
    }
  }
  return g;
}

}  // namespace tailseek::x86
