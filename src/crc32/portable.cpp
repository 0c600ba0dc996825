// The portable engine: slicing by 8 bytes with tables built at compile time,
// and multiplication one coefficient at a time. Runs everywhere; the
// processor-specific engines are checked against it.
#include "constants.hpp"
#include "engines.hpp"
#include "table.hpp"

namespace tailseek {

std::uint32_t crc32_update_portable(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  return ~crc32_table::feed(~checksum, data, size);
}

std::uint32_t multiply_mod_p_portable(std::uint32_t a, std::uint32_t b) {
  return crc32_constants::multiply(a, b);
}

}  // namespace tailseek
