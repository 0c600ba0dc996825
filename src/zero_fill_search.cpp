#include "zero_fill_search.hpp"

#include "crc32.hpp"
#include "page_buffer.hpp"
#include "reporting.hpp"

namespace tailseek {

void search_zero_fill(Platform& platform, const ZeroFillSearch& search) {
  const std::uint64_t chunk_size = search.chunk_size;
  const std::uint64_t n_chunks = search.n_chunks;
  const std::uint64_t tail_len = search.input.size() - n_chunks * chunk_size;

  auto prefix_crcs = PageBuffer<std::uint32_t>::allocate(platform, n_chunks);
  Crc32State running = Crc32State::fresh();
  for (std::uint64_t k = 0; k < n_chunks; ++k) {
    running.feed(search.input.subspan(k * chunk_size, chunk_size));
    prefix_crcs[k] = running.checksum();
  }

  Crc32State zero_tail = Crc32State::fresh();
  zero_tail.feed(search.zeros.first(tail_len));
  for (std::uint64_t i = n_chunks; i >= 1; --i) {
    Crc32State candidate = Crc32State::from_checksum(prefix_crcs[i - 1]);
    candidate.combine(zero_tail);
    if (candidate.checksum() == search.target_checksum) print_match(platform, i * chunk_size);
    if (i > 1) zero_tail.feed(search.zeros);
  }
}

}  // namespace tailseek
