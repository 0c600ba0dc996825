// Inputs crafted against the zero scan's filters, for the benchmarks: each
// takes random bytes and the raw register at their start, and overwrites a
// few bytes so that every stretch defeats one filter. Self-contained (its
// own table), so that a tool built apart from the library can write them.
//
//   make_every_block_pass   every 256-byte block passes the blocks' sums:
//                           its first two bytes are the low 16 bits of the
//                           register at its start, so that the register
//                           after them, brought back over them, has those
//                           bits zero (feeding d bytes D gives
//                           (r xor D) * x^(8d))
//   make_low_registers      the register below 2^24 at every fourth byte:
//                           each word is the register before it xor a
//                           random register below 2^24 brought back over
//                           four bytes, so every window needs a closer look
//   make_matches_every      the register zero every `gap` bytes (the four
//                           before each such place are the register there)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace tailseek::bench {

struct RawTable {
  std::array<std::uint32_t, 256> entries{};
  std::array<std::uint8_t, 256> row_by_top_byte{};
  RawTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t reg = i;
      for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
      entries[i] = reg;
      row_by_top_byte[reg >> 24] = static_cast<std::uint8_t>(i);
    }
  }
  std::uint32_t step(std::uint32_t reg, std::byte b) const {
    return (reg >> 8) ^ entries[(reg ^ static_cast<std::uint32_t>(b)) & 0xFF];
  }
  std::uint32_t walk(std::uint32_t reg, std::span<const std::byte> bytes) const {
    for (const std::byte b : bytes) reg = step(reg, b);
    return reg;
  }
  // The register that one zero byte takes to `reg`: T's top bytes are all
  // different, so the top byte names the row that was xored in.
  std::uint32_t back_over_zero_byte(std::uint32_t reg) const {
    const std::uint8_t row = row_by_top_byte[reg >> 24];
    return ((reg ^ entries[row]) << 8) | row;
  }
};

inline const RawTable& raw_table() {
  static const RawTable table;
  return table;
}

inline void put_word(std::byte* at, std::uint32_t word, std::size_t count = 4) {
  for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<std::byte>(word >> (8 * i));
}

// One block in `every` passes (all by default).
inline void make_every_block_pass(std::span<std::byte> bytes, std::uint32_t reg,
                                  std::size_t every = 1) {
  const RawTable& t = raw_table();
  for (std::size_t at = 0; at + 256 <= bytes.size(); at += 256) {
    if (at / 256 % every == 0) put_word(bytes.data() + at, reg, 2);
    reg = t.walk(reg, bytes.subspan(at, 256));
  }
}

inline void make_low_registers(std::span<std::byte> bytes, std::uint32_t reg) {
  const RawTable& t = raw_table();
  std::mt19937 rng(reg);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const std::uint32_t low = (rng() & 0xFFFFFF) | 0x010101;  // no byte zero: no match by chance
    std::uint32_t back = low;
    for (int i = 0; i < 4; ++i) back = t.back_over_zero_byte(back);
    put_word(bytes.data() + at, reg ^ back);
    reg = low;
  }
}

inline void make_matches_every(std::span<std::byte> bytes, std::uint32_t reg, std::size_t gap) {
  const RawTable& t = raw_table();
  for (std::size_t at = gap - 4; at + 4 <= bytes.size(); at += gap) {
    const std::size_t from = at + 4 - gap;
    reg = t.walk(reg, bytes.subspan(from, at - from));
    put_word(bytes.data() + at, reg);
    reg = 0;
  }
}

// Sets the last four bytes so that the register after all of `bytes`, from
// `reg`, is `reg` again: a scan fed them over and over meets them each time
// as crafted, its state carried as over one long file.
inline void close_cycle(std::span<std::byte> bytes, std::uint32_t reg) {
  const RawTable& t = raw_table();
  const std::uint32_t before = t.walk(reg, bytes.first(bytes.size() - 4));
  std::uint32_t back = reg;
  for (int i = 0; i < 4; ++i) back = t.back_over_zero_byte(back);
  put_word(bytes.data() + bytes.size() - 4, before ^ back);
}

// The target CRC-32 whose zero-filled copies the scan finds from start
// register `reg` in a file of `size` bytes: the register at X is zero
// exactly when the copy zeroed from X has this CRC-32 (its raw register
// from all ones over the prefix and the zeros after it is ~target, and the
// scan starts from all ones xor ~target brought back over the whole file).
inline std::uint32_t target_for_start(std::uint32_t reg, std::uint64_t size) {
  const RawTable& t = raw_table();
  std::uint32_t r = reg ^ 0xFFFFFFFFu;
  for (std::uint64_t i = 0; i < size; ++i) r = t.step(r, std::byte{0});
  return ~r;
}

}  // namespace tailseek::bench
