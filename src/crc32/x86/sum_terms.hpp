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
  using crc32_constants::multiply;
  // x^(-8) is x^(2^32 - 1 - 8): x's order mod P is 2^32 - 1.
  const std::uint32_t back_one_byte = crc32_constants::x_to_the(0xFFFFFFFFull - 8);
  SumTermTables tables{};
  std::uint32_t back = back_one_byte;
  for (auto& place : tables) {
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::uint32_t n = 0; n < 16; ++n) {
        const std::uint32_t term = multiply(crc32_constants::kSliceTables[0][n << (4 * h)], back);
        place[0][h][n] = static_cast<std::uint8_t>(term);
        place[1][h][n] = static_cast<std::uint8_t>(term >> 8);
      }
    }
    back = multiply(back, back_one_byte);
  }
  return tables;
}();
// One byte fed to a register and brought back over one zero byte is the
// byte itself: the register after it is zero exactly when it equalled it.
static_assert(kSumTerms[0][0][0][9] == 0x09 && kSumTerms[0][0][1][9] == 0x90 &&
                  kSumTerms[0][1][0][15] == 0 && kSumTerms[0][1][1][15] == 0,
              "the first place's terms are the byte");

}  // namespace tailseek::x86
