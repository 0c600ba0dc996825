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

}  // namespace tailseek::x86
