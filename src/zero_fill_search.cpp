#include "zero_fill_search.hpp"

#include <algorithm>
#include <array>

#include "crc32.hpp"
#include "crc32_engines.hpp"
#include "page_buffer.hpp"
#include "reporting.hpp"

namespace tailseek {
namespace {

// Feeds `count` zero bytes, all from the first kZeroWindowBytes of `zeros`
// over and over: the same real zero bytes, but a window that stays in cache
// whatever the chunk size, and the rest of `zeros` is never touched.
void feed_zeros(Crc32State& state, std::span<const std::byte> zeros, std::uint64_t count) {
  const auto window = zeros.first(std::min<std::size_t>(zeros.size(), kZeroWindowBytes));
  while (count > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, window.size()));
    state.feed(window.first(piece));
    count -= piece;
  }
}

// The zero tail's checksum for each of `out.size()` candidates in a row:
// out[0] is the tail as it stands, and a chunk of zeros is fed before each
// of the others. Short chunks go as side-by-side streams.
void next_zero_tails(Crc32State& zero_tail, std::span<const std::byte> zeros,
                     std::uint64_t chunk_size, std::span<std::uint32_t> out) {
  out[0] = zero_tail.checksum();
  if (chunk_size <= kZeroWindowBytes) {
    zero_tail.feed_repeatedly(zeros.first(static_cast<std::size_t>(chunk_size)), out.subspan(1));
    return;
  }
  for (std::size_t b = 1; b < out.size(); ++b) {
    feed_zeros(zero_tail, zeros, chunk_size);
    out[b] = zero_tail.checksum();
  }
}

// The scan, in blocks of candidates so the per-candidate work runs as bulk
// operations that do not wait on one another: the zero tail's checksum for
// each candidate (`zero_tails` fills a block with them, in scan order), the
// shift past each candidate's zero tail (kept in kShiftLanes lanes, each
// advanced by one multiplication per candidate), and one combine per
// candidate, as the product of its prefix CRC and its shift xored with its
// zero tail's checksum.
template <typename ZeroTails>
void scan(Platform& platform, const ZeroFillSearch& search,
          std::span<const std::uint32_t> prefix_crcs, std::uint64_t tail_len,
          ZeroTails zero_tails) {
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kShiftLanes = 32;
  const std::uint64_t chunk_size = search.chunk_size;
  const Crc32Engine& engine = active_crc32_engine();

  std::array<std::uint32_t, kBlock> shifts{}, tails{}, prefixes{}, joined{};
  std::array<std::uint32_t, kShiftLanes> lane_step{};
  lane_step.fill(Crc32Shift::over_bytes(kShiftLanes * chunk_size).factor());
  const std::uint32_t one_step = Crc32Shift::over_bytes(chunk_size).factor();
  shifts[0] = Crc32Shift::over_bytes(tail_len).factor();
  for (std::size_t b = 1; b < kShiftLanes; ++b)
    shifts[b] = engine.multiply(shifts[b - 1], one_step);

  for (std::uint64_t i = search.n_chunks; i >= 1;) {
    const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, i));
    for (std::size_t b = kShiftLanes; b < block; b += kShiftLanes) {
      engine.multiply_each(&shifts[b - kShiftLanes], lane_step.data(), &shifts[b],
                           std::min(kShiftLanes, block - b));
    }
    zero_tails(std::span(tails).first(block));
    for (std::size_t b = 0; b < block; ++b) prefixes[b] = prefix_crcs[i - 1 - b];
    engine.multiply_each(prefixes.data(), shifts.data(), joined.data(), block);
    // Matches are rare: count them first, in a loop the compiler vectorizes.
    std::uint32_t matches = 0;
    for (std::size_t b = 0; b < block; ++b) {
      matches += (joined[b] ^ tails[b]) == search.target_checksum ? 1u : 0u;
    }
    for (std::size_t b = 0; matches != 0 && b < block; ++b) {
      if ((joined[b] ^ tails[b]) == search.target_checksum) {
        print_match(platform, (i - b) * chunk_size);
      }
    }
    i -= block;
    if (i >= 1) {
      engine.multiply_each(&shifts[kBlock - kShiftLanes], lane_step.data(), shifts.data(),
                           kShiftLanes);
    }
  }
}

}  // namespace

void search_zero_fill(Platform& platform, const ZeroFillSearch& search) {
  const std::uint64_t chunk_size = search.chunk_size;
  const std::uint64_t n_chunks = search.n_chunks;
  const std::uint64_t tail_len = search.input.size() - n_chunks * chunk_size;

  auto prefix_crcs = PageBuffer<std::uint32_t>::allocate(platform, n_chunks);
  Crc32State running = Crc32State::fresh();
  Crc32State zero_tail = Crc32State::fresh();

  // Short chunks: the table as side-by-side streams, then the zero tails
  // block by block during the scan.
  if (n_chunks == 0 || chunk_size <= 64 || n_chunks > search.max_precomputed_tails) {
    if (n_chunks > 0) {
      running.feed_pieces(search.input.first(n_chunks * chunk_size),
                          static_cast<std::size_t>(chunk_size), prefix_crcs.span());
    }
    feed_zeros(zero_tail, search.zeros, tail_len);
    if (n_chunks == 0) return;
    scan(platform, search, prefix_crcs.span(), tail_len, [&](std::span<std::uint32_t> tails) {
      next_zero_tails(zero_tail, search.zeros, chunk_size, tails);
      if (zero_tail.count() < search.input.size() - chunk_size) {
        feed_zeros(zero_tail, search.zeros, chunk_size);  // before the next block's first
      }
    });
    return;
  }

  // Longer chunks, not too many: table and zero tails in one pass, as the
  // input comes from memory and the zeros from cache, the processor works
  // on the zeros while it waits for the input.
  auto zero_tails = PageBuffer<std::uint32_t>::allocate(platform, n_chunks);
  feed_zeros(zero_tail, search.zeros, tail_len);
  for (std::uint64_t k = 0; k < n_chunks; ++k) {
    running.feed(search.input.subspan(k * chunk_size, chunk_size));
    prefix_crcs[k] = running.checksum();
    zero_tails[k] = zero_tail.checksum();
    if (k + 1 < n_chunks) feed_zeros(zero_tail, search.zeros, chunk_size);
  }
  std::uint64_t next = 0;
  scan(platform, search, prefix_crcs.span(), tail_len, [&](std::span<std::uint32_t> tails) {
    std::copy_n(&zero_tails[next], tails.size(), tails.begin());
    next += tails.size();
  });
}

}  // namespace tailseek
