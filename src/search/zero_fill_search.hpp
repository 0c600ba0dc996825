// The search: at which chunk boundaries X would the file, zeroed from X to
// its end with its length unchanged, have the target CRC-32?
//
// Candidates are X = n * chunk_size for n = 1 .. in_len / chunk_size; X = 0
// is never one. All of them are answered in one forward pass over the file,
// in constant memory, by this fact. Let L = in_len, T = target_checksum,
// and call the raw register what a table-driven CRC keeps between bytes.
// The copy zeroed from X is the first X bytes A followed by L - X zero
// bytes, and zero bytes only multiply the register by x^8 each, so
//   crc(copy) = ~(reg(~0, A) * x^(8(L - X)))      (mod P),
// which equals T exactly when reg(~0, A) = ~T * x^(-8(L - X)). Feeding A
// from a start d instead of ~0 adds (d xor ~0) * x^(8X) to the register, so
// starting from
//   d0 = ~0 xor (~T * x^(-8L) mod P)
// turns that condition into reg(d0, A) == 0 for every X at once (x has
// order 2^32 - 1 mod P, so x^(-8L) is a power of x like any other). The
// search is therefore a single CRC pass from d0, reading the register at
// each boundary: no table of prefixes, no zero tails, no buffer of zeros.
// The bytes after the last whole chunk are never fed: every candidate
// replaces them by zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "match_set.hpp"
#include "platform.hpp"
#include "tailseek/crc32.hpp"
#include "tailseek/zero_scan.hpp"

namespace tailseek {

// The raw register from which the prefix of every matching copy leaves zero.
Crc32Register zero_fill_start_register(std::uint64_t in_len, Crc32 target_checksum);

class ZeroFillSearch {
 public:
  // chunk_size at least 1; matches are kept in memory from `platform`.
  ZeroFillSearch(Platform& platform, std::uint64_t in_len, std::uint64_t chunk_size,
                 Crc32 target_checksum);

  // Takes the file's next bytes, in order, in pieces of any size.
  void feed(std::span<const std::byte> bytes);

  // Once the whole file has been fed: the boundary numbers that match (X
  // is the number times chunk_size).
  const MatchSet& matches() const { return matches_; }

 private:
  std::uint64_t left_to_feed_;  // bytes up to the last whole chunk not yet fed
  Crc32ZeroScan scan_;
  MatchSet matches_;
};

}  // namespace tailseek
