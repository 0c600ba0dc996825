#include "crc32.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "engines.hpp"
#include "table.hpp"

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

// A register below this may be zero within the next 3 bytes (see the header).
constexpr std::uint32_t kMayReachZero = std::uint32_t{1} << 24;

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

// --- Short strides: table-driven streams ------------------------------------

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

// The register at `at` is below 2^24, so a boundary in [at, at + 3] may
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
    while (s.end - s.at >= 4 && s.reg >= kMayReachZero) {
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

// Feeds the streams four bytes at a time side by side, while every one has
// four bytes left; stops early when a stream's run buffer is full.
template <std::size_t kStreams>
void run_side_by_side(std::array<ShortStream, kStreams>& streams, std::uint64_t stride) {
  for (;;) {
    std::uint64_t steps = ~std::uint64_t{0};
    for (const ShortStream& s : streams) steps = std::min(steps, (s.end - s.at) / 4);
    if (steps == 0) return;
    // Local copies stay in registers across the loop.
    std::array<const std::byte*, kStreams> data{};
    std::array<std::uint32_t, kStreams> reg{};
    for (std::size_t j = 0; j < kStreams; ++j) {
      data[j] = streams[j].data;
      reg[j] = streams[j].reg;
    }
    std::uint64_t done = 0;
    for (; done < steps; ++done) {
      bool closer = false;
      for (std::size_t j = 0; j < kStreams; ++j) closer |= reg[j] < kMayReachZero;
      if (closer) break;
      for (std::size_t j = 0; j < kStreams; ++j) {
        reg[j] = step4(reg[j], data[j]);
        data[j] += 4;
      }
    }
    for (std::size_t j = 0; j < kStreams; ++j) {
      streams[j].data = data[j];
      streams[j].at += 4 * done;
      streams[j].reg = reg[j];
    }
    for (ShortStream& s : streams) {
      if (s.reg >= kMayReachZero) continue;
      if (s.runs.full()) return;  // the rest goes one stream at a time, in order
      look_closer(s, stride);
    }
  }
}

// Six streams hide a look-up's latency without running out of registers.
constexpr std::size_t kShortStreams = 6;
// Below this many bytes per stream, splitting costs more than it saves.
constexpr std::size_t kMinShortStretch = 256;

}  // namespace

Crc32ZeroScan::Crc32ZeroScan(Crc32Register start, std::uint64_t stride)
    : register_(start.bits()), stride_(stride) {}

void Crc32ZeroScan::feed(std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  if (bytes.empty()) return;
  if (stride_ < kShortStrideLimit) {
    feed_short_stride(bytes, sink);
  } else {
    feed_long_stride(bytes, sink);
  }
  position_ += bytes.size();
}

void Crc32ZeroScan::feed_short_stride(std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  const std::uint64_t start = position_;
  const std::uint64_t end = start + bytes.size();
  if (bytes.size() < kShortStreams * kMinShortStretch) {
    ShortStream alone{bytes.data(), start, start, end, register_, {}};
    run_alone(alone, stride_, sink);
    register_ = alone.reg;
    return;
  }
  // Each stream needs the register at its start: the engine, many times
  // faster than look-ups, runs over the stretches before it to find them.
  const Crc32Update update = active_crc32_engine().update;
  const std::size_t stretch = bytes.size() / kShortStreams;
  std::array<ShortStream, kShortStreams> streams{};
  std::uint32_t reg = register_;
  for (std::size_t j = 0; j < kShortStreams; ++j) {
    const std::uint64_t from = start + j * stretch;
    const std::uint64_t to = j + 1 == kShortStreams ? end : from + stretch;
    streams[j] = {bytes.data() + j * stretch, from, from, to, reg, {}};
    if (j + 1 < kShortStreams) reg = ~update(~reg, streams[j].data, stretch);
  }
  run_side_by_side(streams, stride_);
  for (ShortStream& s : streams) run_alone(s, stride_, sink);
  register_ = streams.back().reg;
}

void Crc32ZeroScan::feed_long_stride(std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  const Crc32Engine& engine = active_crc32_engine();
  // The engine keeps zlib's convention: the inverted register.
  std::uint32_t checksum = ~register_;
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  const std::uint64_t at = position_;

  const std::uint64_t to_boundary = stride_ - at % stride_;
  if (left < to_boundary) {
    register_ = ~engine.update(checksum, data, left);
    return;
  }
  checksum = engine.update(checksum, data, static_cast<std::size_t>(to_boundary));
  data += to_boundary;
  left -= static_cast<std::size_t>(to_boundary);
  // Boundary numbers from here on: chunk k ends at boundary first + k.
  const std::uint64_t first = (at + to_boundary) / stride_;
  if (checksum == ~std::uint32_t{0}) sink.add({first, first});

  const auto stride = static_cast<std::size_t>(stride_);
  const std::size_t chunks = left / stride;
  std::size_t done = 0;  // chunks fed so far
  if (stride_ <= kStreamedStrideLimit && chunks >= 2 * kChunkEndStreams) {
    done = feed_chunks_side_by_side(engine, ~checksum, data, chunks, first, sink);
    checksum = ~register_;
  }
  for (; done < chunks; ++done) {
    checksum = engine.update(checksum, data + done * stride, stride);
    if (checksum == ~std::uint32_t{0}) sink.add({first + done + 1, first + done + 1});
  }
  register_ = ~engine.update(checksum, data + chunks * stride, left - chunks * stride);
}

// Chunks in kChunkEndStreams streams of equal length side by side, each
// stream's start register found by the engine running over the ones before
// it; the streams' matches are held back until the streams before have
// reported theirs. Leaves the register after the streams in register_ and
// returns how many chunks they took (the rest is the caller's).
std::size_t Crc32ZeroScan::feed_chunks_side_by_side(const Crc32Engine& engine,
                                                     std::uint32_t reg, const std::byte* data,
                                                     std::size_t chunks, std::uint64_t first,
                                                     BoundaryRunSink& sink) {
  constexpr std::size_t kStreams = kChunkEndStreams;
  const auto stride = static_cast<std::size_t>(stride_);
  const std::size_t per_stream = chunks / kStreams;
  std::array<const std::byte*, kStreams> streams{};
  std::array<std::uint32_t, kStreams> regs{};
  for (std::size_t j = 0; j < kStreams; ++j) {
    streams[j] = data + j * per_stream * stride;
    regs[j] = reg;
    if (j + 1 < kStreams) reg = ~engine.update(~reg, streams[j], per_stream * stride);
  }
  // A few chunks per call keep every stream's held-back runs within bounds.
  constexpr std::size_t kChunksPerCall = RunBuffer::kCapacity / 2;
  std::array<std::uint32_t, kStreams * kChunksPerCall> registers{};
  std::array<RunBuffer, kStreams> runs{};
  std::size_t m = 0;
  while (m < per_stream) {
    if (std::any_of(runs.begin(), runs.end(),
                    [](const RunBuffer& r) { return r.free() < kChunksPerCall; })) {
      break;  // the rest one stream at a time, in order
    }
    const std::size_t count = std::min(kChunksPerCall, per_stream - m);
    engine.chunk_end_registers(regs.data(), streams.data(), stride, count, registers.data());
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t j = 0; j < kStreams; ++j) {
        if (registers[k * kStreams + j] == 0) {
          const std::uint64_t n = first + j * per_stream + m + k + 1;
          runs[j].add({n, n});
        }
      }
    }
    for (std::size_t j = 0; j < kStreams; ++j) {
      regs[j] = registers[(count - 1) * kStreams + j];
      streams[j] += count * stride;
    }
    m += count;
  }
  for (std::size_t j = 0; j < kStreams; ++j) {
    runs[j].flush(sink);
    std::uint32_t sum = ~regs[j];
    for (std::size_t k = m; k < per_stream; ++k, streams[j] += stride) {
      sum = engine.update(sum, streams[j], stride);
      const std::uint64_t n = first + j * per_stream + k + 1;
      if (sum == ~std::uint32_t{0}) sink.add({n, n});
    }
    regs[j] = ~sum;
  }
  register_ = regs[kStreams - 1];
  return kStreams * per_stream;
}

}  // namespace tailseek
