#include "zero_fill_search.hpp"

#include <algorithm>

namespace tailseek {

Crc32Register zero_fill_start_register(std::uint64_t in_len, Crc32 target_checksum) {
  // ~T * x^(-8L), and the register whose checksum that is: ~0 xor it.
  const Crc32Register back =
      Crc32Shift::back_over_bytes(in_len).apply(Crc32Register::after(target_checksum));
  return Crc32Register::after(Crc32(back.bits()));
}

ZeroFillSearch::ZeroFillSearch(Platform& platform, std::uint64_t in_len, std::uint64_t chunk_size,
                               Crc32 target_checksum)
    : left_to_feed_(in_len / chunk_size * chunk_size),
      scan_(zero_fill_start_register(in_len, target_checksum), chunk_size),
      matches_(platform) {}

void ZeroFillSearch::feed(std::span<const std::byte> bytes) {
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_to_feed_));
  scan_.feed(bytes.first(wanted), matches_);
  left_to_feed_ -= wanted;
}

}  // namespace tailseek
