/*
 * Carries the target checksum back over the file's length once, then streams only whole chunks
 * through a single scan.
 */
#include "zero_fill_search.hpp"

#include <algorithm>

#include "crc32.hpp"

namespace tailseek {

std::uint32_t zero_fill_start_register(std::uint64_t in_len, std::uint32_t target_checksum) {
  // The inner inversion undoes CRC-32's final XOR.
  return ~Crc32Shift::back_over_bytes(in_len).apply(~target_checksum);
}

// chunk_size must not be zero; 18 bytes in chunks of 4 leave 16 to feed.
ZeroFillSearch::ZeroFillSearch(Platform& platform, std::uint64_t in_len, std::uint64_t chunk_size,
                               std::uint32_t target_checksum)
    : left_to_feed_(in_len / chunk_size * chunk_size),
      scan_(zero_fill_start_register(in_len, target_checksum), chunk_size),
      matches_(platform) {}

void ZeroFillSearch::feed(std::span<const std::byte> bytes) {
  // Comparing in 64 bits keeps a large remainder from being truncated where size_t is narrower.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_to_feed_));
  scan_.feed(bytes.first(wanted), matches_);
  left_to_feed_ -= wanted;
}

}  // namespace tailseek
