// The search: at which chunk boundaries X would the file, zeroed from X to
// its end with its length unchanged, have the target CRC-32?
//
// Candidates are X = i * chunk_size for i = n_chunks down to 1, so the lines
// come largest X first; X = 0 is never one. For each match the line
// "zeroed from <X in lowercase hex>\n" is written to standard output at once.
//
// No candidate is checksummed from its start. One pass over the file fills
// `prefix_crcs` (entry k: the CRC of the first (k+1) * chunk_size bytes), and
// a zero tail, fed real zero bytes from `zeros`, grows by one chunk per
// candidate; each candidate is its prefix CRC combined with the zero tail.
// The bytes after the last whole chunk are never read: every candidate
// replaces them by zeros.
//
// Speed: the zero tail's shift (x^(8 * its length) mod P) is carried along
// and advanced by one multiplication per candidate, so a candidate costs the
// same however long the file; candidates are combined in blocks with
// vector multiplications; zeros are fed from a window of `zeros` that stays
// in cache; short chunks are fed as several independent streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace tailseek {

struct ZeroFillSearch {
  std::span<const std::byte> input;  // the whole file: in_len bytes
  std::uint64_t chunk_size;          // at least 1
  std::uint64_t n_chunks;            // input.size() / chunk_size
  std::uint32_t target_checksum;
  std::span<const std::byte> zeros;  // chunk_size zero bytes
  // Up to this many candidates, chunks longer than 64 bytes get all their
  // zero tails in the same pass as the prefix table (4 bytes each, within
  // the memory the search may use beyond its table); beyond, block by block
  // during the scan. Tests lower it to reach both ways with small files.
  std::uint64_t max_precomputed_tails = std::uint64_t{2} << 20;
};

// Zero bytes are fed from the first this many bytes of `zeros` only, over
// and over, so they stay in cache however large a chunk is.
inline constexpr std::size_t kZeroWindowBytes = std::size_t{16} * 1024;

// Runs the search, writing one result line per match. A line that cannot be
// written ends the run ("failed printing to stdout"); running out of memory
// for the table prints the out-of-memory line and aborts.
void search_zero_fill(Platform& platform, const ZeroFillSearch& search);

}  // namespace tailseek
