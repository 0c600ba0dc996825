// The zero scan's short strides (below the engine's chunk_ends_from): the
// register read every 4 bytes, which answers for the window of the 3
// positions after it too (see tailseek/zero_scan.hpp), in streams side by
// side; or, where the engine can, only the rare blocks that may hold a zero
// read so (the sums that need no start: engines.hpp, Crc32MaybeZeroBlocks).
//
//   scan_short_strides   by the blocks' sums where the engine has them,
//                        else by the streams
//   scan_by_block_sums   whole groups of 32 blocks of 256 bytes, a round
//                        of 32 groups at a time: the registers at the
//                        blocks' ends by the chunk ends, the blocks that
//                        may hold a zero by the engine's maybe_zero_blocks
//                        (passing_blocks, the round's first groups first),
//                        those walked exactly (walk_passing_blocks); after
//                        a round where many pass, 16 MiB by the streams;
//                        the bytes after the last whole group by the
//                        streams
//   walk_passing_blocks  the blocks that pass, 32 side by side on the
//                        engine's byte_stream_steps from the registers at
//                        their starts, the last few 6 or 1 at a time
//   scan_by_streams      cuts a piece into stretches, one stream each, the
//                        register at each stretch's start found by the
//                        engine (faster than the streams); short pieces go
//                        as one stream alone
//   run_side_by_side     feeds every stream a step (4 bytes) at a time,
//                        either by the engine's byte_stream_steps
//                        (kByteStreams, 32) or by table_steps (6
//                        table-driven streams), until one comes close to zero
//   look_closer          a register below 2^24: which boundaries in its
//                        window match, and zero runs followed to their end
//   run_alone            each stream to its end, in order, by itself
//   RunBuffer            the runs a stream found, held back until the
//                        streams before it have reported theirs
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "constants.hpp"
#include "engines.hpp"
#include "table.hpp"
#include "tailseek/zero_scan.hpp"
#include "zero_scan_paths.hpp"

namespace tailseek {
namespace {

using crc32_table::step1;
using crc32_table::step4;

// The first `count` (at most 3) bytes at `p` as a little-endian number.
std::uint32_t low_bytes(const std::byte* p, std::uint64_t count) {
  std::uint32_t v = 0;
  for (std::uint64_t i = 0; i < count; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// How many of the first `size` bytes at `p` are zero before the first that is not.
std::uint64_t count_zero_bytes(const std::byte* p, std::uint64_t size) {
  std::uint64_t n = 0;
  for (; n + 8 <= size; n += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + n, sizeof word);
    if (word != 0) break;
  }
  while (n < size && p[n] == std::byte{0}) ++n;
  return n;
}

// A register below this may be zero within its window (see tailseek/zero_scan.hpp).
constexpr std::uint32_t kMayReachZero = std::uint32_t{1} << 24;

// Whether the register `reg` at `p`, four bytes there, is zero within its
// window: zero itself, or equal to the one, two or three bytes after it.
// Cheaper than a closer look where registers below 2^24 come at every
// window (bytes crafted so made the table-driven streams 3.7 times slower
// when they stopped at each, on the portable engine).
bool zero_within_step(std::uint32_t reg, const std::byte* p) {
  if (reg >= kMayReachZero) return false;
  const std::uint32_t one = static_cast<std::uint32_t>(p[0]);
  const std::uint32_t two = one | static_cast<std::uint32_t>(p[1]) << 8;
  return reg == 0 || reg == one || reg == two ||
         reg == (two | static_cast<std::uint32_t>(p[2]) << 16);
}

// The runs one stream finds, held back until the streams before it have
// reported theirs, so the sink sees them in order.
class RunBuffer {
 public:
  static constexpr std::size_t kCapacity = 64;

  bool full() const { return count_ == kCapacity; }
  std::size_t free() const { return kCapacity - count_; }

  void add(BoundaryRun run) {
    if (count_ != 0 && run.first <= runs_[count_ - 1].last + 1) {
      runs_[count_ - 1].last = std::max(runs_[count_ - 1].last, run.last);
      return;
    }
    runs_[count_++] = run;
  }

  void flush(BoundaryRunSink& sink) {
    for (std::size_t i = 0; i < count_; ++i) sink.add(runs_[i]);
    count_ = 0;
  }

 private:
  std::array<BoundaryRun, kCapacity> runs_{};
  std::size_t count_ = 0;
};

// One stream over the bytes from position `at` to `end`, answering for the
// boundaries in (begin, end].
struct ShortStream {
  const std::byte* data = nullptr;  // the byte at `at`
  std::uint64_t at = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t reg = 0;  // the register at `at`
  RunBuffer runs;
};

std::uint64_t first_boundary_from(std::uint64_t position, std::uint64_t stride) {
  return (position + stride - 1) / stride;
}

// The register at `at` is below 2^24, so a boundary in its window [at, at + 3] may
// match: reports those that do. A zero register is followed over the zero
// bytes after it, every boundary on the way matching. Advances by at least
// one byte, by four when there are four.
void look_closer(ShortStream& s, std::uint64_t stride) {
  const std::uint64_t left = s.end - s.at;
  const std::uint64_t first = first_boundary_from(std::max(s.at, s.begin + 1), stride);
  if (s.reg == 0) {
    const std::uint64_t zeros = count_zero_bytes(s.data, left);
    if (zeros > 0) {
      const std::uint64_t last = (s.at + zeros) / stride;
      if (first <= last) s.runs.add({first, last});
      s.data += zeros;
      s.at += zeros;
      return;
    }
  }
  const std::uint64_t reach = s.at + std::min<std::uint64_t>(3, left);
  for (std::uint64_t n = first; n * stride <= reach; ++n) {
    if (s.reg == low_bytes(s.data, n * stride - s.at)) s.runs.add({n, n});
  }
  if (left >= 4) {
    s.reg = step4(s.reg, s.data);
    s.data += 4;
    s.at += 4;
    return;
  }
  for (; s.at < s.end; ++s.at, ++s.data) s.reg = step1(s.reg, *s.data);
}

// Runs one stream to its end on its own, reporting straight to `sink`.
void run_alone(ShortStream& s, std::uint64_t stride, BoundaryRunSink& sink) {
  while (s.at < s.end) {
    while (s.end - s.at >= 4 && !zero_within_step(s.reg, s.data)) {
      s.reg = step4(s.reg, s.data);
      s.data += 4;
      s.at += 4;
    }
    if (s.at == s.end) break;
    if (s.runs.full()) s.runs.flush(sink);
    if (s.reg < kMayReachZero) {
      look_closer(s, stride);
    } else {
      // Under 4 bytes left and no boundary among them can match.
      for (; s.at < s.end; ++s.at, ++s.data) s.reg = step1(s.reg, *s.data);
    }
  }
  if (s.end > s.begin && s.end % stride == 0 && s.reg == 0) {
    if (s.runs.full()) s.runs.flush(sink);
    s.runs.add({s.end / stride, s.end / stride});
  }
  s.runs.flush(sink);
}

// Feeds the streams four bytes a step side by side, while every one has four
// bytes left; stops early when a stream's run buffer is full. `feed_steps`
// (registers, data, steps) feeds every stream alike, at most `steps` steps,
// never past a register that becomes zero within a step nor past one that
// it leaves below 2^24 unless it could tell that none does; it returns the
// steps fed, leaving the rest (if none is close to zero) to each stream alone.
template <std::size_t kStreams, class FeedSteps>
void run_side_by_side(std::array<ShortStream, kStreams>& streams, std::uint64_t stride,
                      FeedSteps&& feed_steps) {
  for (;;) {
    std::uint64_t steps = ~std::uint64_t{0};
    for (const ShortStream& s : streams) steps = std::min(steps, (s.end - s.at) / 4);
    if (steps == 0) return;
    std::array<const std::byte*, kStreams> data{};
    std::array<std::uint32_t, kStreams> reg{};
    for (std::size_t j = 0; j < kStreams; ++j) {
      data[j] = streams[j].data;
      reg[j] = streams[j].reg;
    }
    const std::uint64_t done = feed_steps(reg, data, steps);
    for (std::size_t j = 0; j < kStreams; ++j) {
      streams[j].data += 4 * done;
      streams[j].at += 4 * done;
      streams[j].reg = reg[j];
    }
    bool looked = false;
    for (ShortStream& s : streams) {
      if (s.reg >= kMayReachZero) continue;
      if (s.runs.full()) return;  // the rest goes one stream at a time, in order
      look_closer(s, stride);
      looked = true;
    }
    if (!looked && done < steps) return;
  }
}

// Four bytes a step by table look-ups, stopping at the first step within
// which a register is zero (the copies stay in registers across the loop).
template <std::size_t kStreams>
std::uint64_t table_steps(std::array<std::uint32_t, kStreams>& reg,
                          std::array<const std::byte*, kStreams> data, std::uint64_t steps) {
  std::uint64_t done = 0;
  for (; done < steps; ++done) {
    bool closer = false;
    for (std::size_t j = 0; j < kStreams; ++j) closer |= zero_within_step(reg[j], data[j]);
    if (closer) break;
    for (std::size_t j = 0; j < kStreams; ++j) {
      reg[j] = step4(reg[j], data[j]);
      data[j] += 4;
    }
  }
  return done;
}

// The registers at the starts of kCount stretches of `stretch` bytes laid end
// to end from `data`, the first starting at `reg`: so that streams can run
// side by side, the engine runs over the stretches before each. It is
// faster than the streams, but not by much on every row (on an AMD EPYC,
// Zen 5, over 1 MiB in cache: 3 times with the 512-bit engine and GFNI
// kernel; the 128-bit engine, bound by PCLMULQDQ at one every two cycles,
// 1.2 times the AVX2 nibble kernel and no faster than the AVX-512 BW one),
// so this pass costs 20 to 50 % of the short-stride scan.
template <std::size_t kCount>
std::array<std::uint32_t, kCount> stretch_start_registers(const Crc32Engine& engine,
                                                          std::uint32_t reg, const std::byte* data,
                                                          std::size_t stretch) {
  std::array<std::uint32_t, kCount> starts{};
  for (std::size_t j = 0; j < kCount; ++j) {
    starts[j] = reg;
    if (j + 1 < kCount) reg = feed_register(engine, reg, data + j * stretch, stretch);
  }
  return starts;
}

// The bytes of each of `count` streams laid end to end over `size` bytes:
// a multiple of 16 that is no multiple of 4 KiB. Streams a multiple of 4 KiB
// apart meet in one set of the first-level cache, more of them than it has
// ways, and miss it at every load: 16 streams over a 256 KiB piece made the
// byte-plane kernels 1.1 to 1.2 times slower, over a 1 MiB piece up to 1.8
// times (AMD EPYC, Zen 5).
std::size_t stream_stretch(std::size_t size, std::size_t count) {
  std::size_t stretch = size / count / 16 * 16;
  if (stretch >= 4096 && stretch % 4096 == 0) stretch -= 16;
  return stretch;
}

// `bytes`, from position `start` and register `reg`, cut into kCount
// streams laid end to end, the last taking what the division leaves over.
template <std::size_t kCount>
std::array<ShortStream, kCount> split_into_streams(std::span<const std::byte> bytes,
                                                   std::uint64_t start, std::uint32_t reg) {
  const std::size_t stretch = stream_stretch(bytes.size(), kCount);
  const auto starts =
      stretch_start_registers<kCount>(active_crc32_engine(), reg, bytes.data(), stretch);
  std::array<ShortStream, kCount> streams{};
  for (std::size_t j = 0; j < kCount; ++j) {
    const std::uint64_t from = start + j * stretch;
    const std::uint64_t to = j + 1 == kCount ? start + bytes.size() : from + stretch;
    streams[j] = {bytes.data() + j * stretch, from, from, to, starts[j], {}};
  }
  return streams;
}

// The streams side by side by `feed_steps` (run_side_by_side), then each
// to its end alone, in order; returns the last one's register.
template <std::size_t kCount, class FeedSteps>
std::uint32_t run_streams(std::array<ShortStream, kCount>& streams, std::uint64_t stride,
                          FeedSteps&& feed_steps, BoundaryRunSink& sink) {
  run_side_by_side(streams, stride, feed_steps);
  for (ShortStream& s : streams) run_alone(s, stride, sink);
  return streams.back().reg;
}

// The engine's byte_stream_steps as run_side_by_side feeds streams.
auto plane_steps(Crc32ByteStreamSteps byte_stream_steps) {
  return [byte_stream_steps](std::array<std::uint32_t, kByteStreams>& registers,
                             const std::array<const std::byte*, kByteStreams>& data,
                             std::uint64_t steps) {
    return byte_stream_steps(registers.data(), data.data(), steps);
  };
}

// The streams read every 4 bytes, side by side where there are enough
// bytes, each alone where not.
std::uint32_t scan_by_streams(std::uint32_t reg, std::uint64_t position, std::uint64_t stride,
                              std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  const Crc32Engine& engine = active_crc32_engine();
  switch (stream_way(engine, bytes.size())) {
    case ShortStrideWay::kPlaneStreams: {
      auto streams = split_into_streams<kByteStreams>(bytes, position, reg);
      return run_streams(streams, stride, plane_steps(engine.byte_stream_steps), sink);
    }
    case ShortStrideWay::kTableStreams: {
      auto streams = split_into_streams<kShortStreams>(bytes, position, reg);
      return run_streams(streams, stride, table_steps<kShortStreams>, sink);
    }
    default: {
      ShortStream alone{bytes.data(), position, position, position + bytes.size(), reg, {}};
      run_alone(alone, stride, sink);
      return alone.reg;
    }
  }
}

// Runs passed on to `next` with those that touch joined, so that a zero run
// over many blocks reaches the sink as one run; the last is held until
// finish().
class JoiningSink : public BoundaryRunSink {
 public:
  explicit JoiningSink(BoundaryRunSink& next) : next_(next) {}

  void add(BoundaryRun run) override {
    if (held_ && run.first <= held_->last + 1) {
      held_->last = std::max(held_->last, run.last);
      return;
    }
    finish();
    held_ = run;
  }

  void finish() {
    if (held_) next_.add(*held_);
    held_.reset();
  }

 private:
  BoundaryRunSink& next_;
  std::optional<BoundaryRun> held_;
};

constexpr std::size_t kGroupBytes = kSumBlocks * kSumBlockBytes;
constexpr std::size_t kRoundBlocks = kRoundGroups * kSumBlocks;

// The blocks `passing` of a round (in order), walked exactly from the
// registers at their starts: kByteStreams at a time by the engine's
// byte_stream_steps, what is left kShortStreams at a time by table_steps,
// the last few each alone. No start pass: the chunk ends gave every
// block's start. Each block answers for the boundaries in (its start, its
// end].
void walk_passing_blocks(const std::byte* data, std::uint64_t at,
                         std::span<const std::uint32_t> start_registers,
                         std::span<const std::uint16_t> passing, std::uint64_t stride,
                         BoundaryRunSink& sink) {
  const auto block_stream = [&](std::size_t k) {
    const std::uint64_t from = at + k * kSumBlockBytes;
    return ShortStream{data + k * kSumBlockBytes, from, from, from + kSumBlockBytes,
                       start_registers[k],        {}};
  };
  const Crc32ByteStreamSteps byte_stream_steps = active_crc32_engine().byte_stream_steps;
  std::size_t next = 0;
  if (byte_stream_steps != nullptr) {
    for (; passing.size() - next >= kByteStreams; next += kByteStreams) {
      std::array<ShortStream, kByteStreams> streams;
      for (std::size_t j = 0; j < kByteStreams; ++j) streams[j] = block_stream(passing[next + j]);
      run_streams(streams, stride, plane_steps(byte_stream_steps), sink);
    }
  }
  for (; passing.size() - next >= kShortStreams; next += kShortStreams) {
    std::array<ShortStream, kShortStreams> streams;
    for (std::size_t j = 0; j < kShortStreams; ++j) streams[j] = block_stream(passing[next + j]);
    run_streams(streams, stride, table_steps<kShortStreams>, sink);
  }
  for (; next < passing.size(); ++next) {
    ShortStream block = block_stream(passing[next]);
    run_alone(block, stride, sink);
  }
}

static_assert(kManyPassingBlocks > 0 && kManyPassingBlocks <= kRoundBlocks);
static_assert(kBytesByStreams % (kRoundGroups * kGroupBytes) == 0, "whole rounds");
static_assert(kManyPassingEarly > kManyPassingBlocks * kProbeGroups / kRoundGroups &&
                  kManyPassingEarly <= kProbeGroups * kSumBlocks,
              "the first groups' test asks for more than their share of a round's");

// The blocks of groups [from, to) of the round at `data` that pass the
// sums, appended to `passing` (from `count` on); returns the new count.
std::size_t passing_blocks(Crc32MaybeZeroBlocks maybe_zero_blocks,
                           const std::array<std::uint16_t, kRoundBlocks>& low_starts,
                           const std::byte* data, std::size_t from, std::size_t to,
                           std::array<std::uint16_t, kRoundBlocks>& passing, std::size_t count) {
  std::array<std::uint32_t, kRoundGroups> maybe{};
  maybe_zero_blocks(low_starts.data() + from * kSumBlocks, data + from * kGroupBytes, to - from,
                    maybe.data());
  for (std::size_t g = 0; g < to - from; ++g) {
    for (std::uint32_t bits = maybe[g]; bits != 0; bits &= bits - 1) {
      passing[count++] = static_cast<std::uint16_t>(
          (from + g) * kSumBlocks + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
  return count;
}

// Whole groups of blocks by the engine's maybe_zero_blocks, a round at a
// time (passing_blocks, walk_passing_blocks), or by the streams after a
// round in which too many blocks passed (kManyPassingBlocks,
// kManyPassingEarly). The bytes after the last whole group go to the
// streams.
std::uint32_t scan_by_block_sums(Crc32MaybeZeroBlocks maybe_zero_blocks, std::uint32_t reg,
                                 std::uint64_t position, std::uint64_t stride,
                                 std::span<const std::byte> bytes, ShortStrideBackoff& backoff,
                                 BoundaryRunSink& to) {
  JoiningSink sink(to);
  static constexpr std::uint32_t kOverBlock = crc32_constants::x_to_the(8 * kSumBlockBytes);
  static const ShiftTable over_block_table = shift_table(kOverBlock);
  const std::byte* data = bytes.data();
  std::uint64_t at = position;
  std::size_t groups = bytes.size() / kGroupBytes;
  // The bytes the streams take count off the stretch the sums stay away for.
  const auto by_streams = [&](std::size_t size) {
    reg = scan_by_streams(reg, at, stride, {data, size}, sink);
    if (backoff.bytes_by_streams > 0) {
      backoff.bytes_by_streams -= std::min<std::uint64_t>(backoff.bytes_by_streams, size);
      backoff.probe_next = backoff.bytes_by_streams == 0;
    }
    data += size;
    at += size;
  };
  while (groups > 0) {
    if (backoff.bytes_by_streams > 0) {
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(
          groups, (backoff.bytes_by_streams + kGroupBytes - 1) / kGroupBytes));
      by_streams(taken * kGroupBytes);
      groups -= taken;
      continue;
    }
    // The round's first kProbeGroups groups are summed first: where they
    // pass densely (kManyPassingEarly), the rest of the round goes to the
    // streams at once.
    const std::size_t round = std::min(groups, backoff.probe_next ? kProbeGroups : kRoundGroups);
    std::array<std::uint32_t, kRoundBlocks + 1> starts{};
    starts[0] = reg;
    chunk_end_registers_in_order(reg, data, kSumBlockBytes, round * kSumBlocks, kOverBlock,
                                 over_block_table, starts.data() + 1);
    std::array<std::uint16_t, kRoundBlocks> low_starts{};
    for (std::size_t k = 0; k < round * kSumBlocks; ++k) {
      low_starts[k] = static_cast<std::uint16_t>(starts[k]);
    }
    std::array<std::uint16_t, kRoundBlocks> passing{};
    std::size_t summed = std::min(round, kProbeGroups);
    std::size_t count = passing_blocks(maybe_zero_blocks, low_starts, data, 0, summed, passing, 0);
    bool many = count >= kManyPassingEarly;
    if (!many && summed < round) {
      count = passing_blocks(maybe_zero_blocks, low_starts, data, summed, round, passing, count);
      summed = round;
      many = count * kRoundGroups >= kManyPassingBlocks * round;
    }
    walk_passing_blocks(data, at, starts, std::span(passing).first(count), stride, sink);
    if (many) backoff.bytes_by_streams = kBytesByStreams;
    backoff.probe_next = false;
    reg = starts[summed * kSumBlocks];
    data += summed * kGroupBytes;
    at += summed * kGroupBytes;
    groups -= summed;
  }
  by_streams(static_cast<std::size_t>(bytes.data() + bytes.size() - data));
  sink.finish();
  return reg;
}

}  // namespace

ShortStrideWay stream_way(const Crc32Engine& engine, std::size_t size) {
  if (engine.byte_stream_steps != nullptr && size >= kByteStreams * kMinShortStretch) {
    return ShortStrideWay::kPlaneStreams;
  }
  if (size >= kShortStreams * kMinShortStretch) return ShortStrideWay::kTableStreams;
  return ShortStrideWay::kOneStream;
}

ShortStrideWay short_stride_way(const Crc32Engine& engine, std::size_t size) {
#ifdef TAILSEEK_MEASURE_WITHOUT_BLOCK_SUMS
  // A build for measuring only: the rows' short strides as if they had no
  // maybe_zero_blocks, to set the sums against the streams alone.
  constexpr bool kSums = false;
#else
  constexpr bool kSums = true;
#endif
  if (kSums && engine.maybe_zero_blocks != nullptr && size >= kGroupBytes) {
    return ShortStrideWay::kBlockSums;
  }
  return stream_way(engine, size);
}

std::uint32_t scan_short_strides(std::uint32_t reg, std::uint64_t position, std::uint64_t stride,
                                 std::span<const std::byte> bytes, ShortStrideBackoff& backoff,
                                 BoundaryRunSink& sink) {
  const Crc32Engine& engine = active_crc32_engine();
  if (short_stride_way(engine, bytes.size()) == ShortStrideWay::kBlockSums) {
    return scan_by_block_sums(engine.maybe_zero_blocks, reg, position, stride, bytes, backoff,
                              sink);
  }
  return scan_by_streams(reg, position, stride, bytes, sink);
}

}  // namespace tailseek
