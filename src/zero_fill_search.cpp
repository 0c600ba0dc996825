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

// The scan for chunks that fit in the zero window, in blocks of candidates
// so the per-candidate work runs as bulk operations without waiting on one
// another: the zero tail's checksum after each chunk of zeros (fed as
// side-by-side streams), the shift past each candidate's zero tail (kept in
// kShiftLanes lanes, each advanced by one multiplication per candidate),
// and one combine per candidate, as the product of its prefix CRC and its
// shift xored with the zero tail's checksum.
void scan_in_blocks(Platform& platform, const ZeroFillSearch& search,
                    std::span<const std::uint32_t> prefix_crcs, Crc32State& zero_tail) {
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kShiftLanes = 32;
  const std::uint64_t chunk_size = search.chunk_size;
  const auto piece = search.zeros.first(static_cast<std::size_t>(chunk_size));
  const Crc32Engine& engine = active_crc32_engine();

  std::array<std::uint32_t, kBlock> shifts, tails, prefixes, joined;
  std::array<std::uint32_t, kShiftLanes> lane_step;
  lane_step.fill(Crc32Shift::over_bytes(kShiftLanes * chunk_size).factor());
  const std::uint32_t one_step = Crc32Shift::over_bytes(chunk_size).factor();
  shifts[0] = Crc32Shift::over_bytes(zero_tail.count()).factor();
  for (std::size_t b = 1; b < kShiftLanes; ++b)
    shifts[b] = engine.multiply(shifts[b - 1], one_step);

  for (std::uint64_t i = search.n_chunks; i >= 1;) {
    const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, i));
    for (std::size_t b = kShiftLanes; b < block; b += kShiftLanes) {
      engine.multiply_each(&shifts[b - kShiftLanes], lane_step.data(), &shifts[b],
                           std::min(kShiftLanes, block - b));
    }
    tails[0] = zero_tail.checksum();
    zero_tail.feed_repeatedly(piece, std::span(tails).subspan(1, block - 1));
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
      zero_tail.feed(piece);
      engine.multiply_each(&shifts[kBlock - kShiftLanes], lane_step.data(), shifts.data(),
                           kShiftLanes);
    }
  }
}

// The scan for chunks larger than the zero window: feeding dominates, so
// one candidate at a time, its shift carried along.
void scan_one_by_one(Platform& platform, const ZeroFillSearch& search,
                     std::span<const std::uint32_t> prefix_crcs, Crc32State& zero_tail) {
  const Crc32Shift step = Crc32Shift::over_bytes(search.chunk_size);
  Crc32Shift shift = Crc32Shift::over_bytes(zero_tail.count());
  for (std::uint64_t i = search.n_chunks; i >= 1; --i) {
    Crc32State candidate = Crc32State::from_checksum(prefix_crcs[i - 1]);
    candidate.combine(zero_tail, shift);
    if (candidate.checksum() == search.target_checksum) {
      print_match(platform, i * search.chunk_size);
    }
    if (i > 1) {
      feed_zeros(zero_tail, search.zeros, search.chunk_size);
      shift = shift.then(step);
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
  if (n_chunks > 0) {
    running.feed_pieces(search.input.first(n_chunks * chunk_size),
                        static_cast<std::size_t>(chunk_size), prefix_crcs.span());
  }

  Crc32State zero_tail = Crc32State::fresh();
  feed_zeros(zero_tail, search.zeros, tail_len);
  if (n_chunks == 0) return;
  if (chunk_size <= kZeroWindowBytes) {
    scan_in_blocks(platform, search, prefix_crcs.span(), zero_tail);
  } else {
    scan_one_by_one(platform, search, prefix_crcs.span(), zero_tail);
  }
}

}  // namespace tailseek
