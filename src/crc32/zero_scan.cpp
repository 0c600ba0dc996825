#include "tailseek/zero_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "engines.hpp"
#include "table.hpp"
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

// Four bytes a step by table look-ups, stopping at the first register below
// 2^24 (the copies stay in registers across the loop).
template <std::size_t kStreams>
std::uint64_t table_steps(std::array<std::uint32_t, kStreams>& reg,
                          std::array<const std::byte*, kStreams> data, std::uint64_t steps) {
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
  return done;
}

// The raw register after `size` more bytes, on the engine (which keeps
// zlib's convention: the inverted register).
std::uint32_t feed_register(const Crc32Engine& engine, std::uint32_t reg, const std::byte* data,
                            std::size_t size) {
  return ~engine.update(~reg, data, size);
}

// The registers at the starts of kCount stretches of `stretch` bytes laid end
// to end from `data`, the first starting at `reg`: so that streams can run
// side by side, the engine, many times faster than they are, runs over the
// stretches before each.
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

// Six table-driven streams hide a look-up's latency without running out of
// registers (the byte-plane streams are kByteStreams, fed by the engine).
constexpr std::size_t kShortStreams = 6;
// Below this many bytes per stream, splitting costs more than it saves.
constexpr std::size_t kMinShortStretch = 256;

// --- Long strides: the engine, chunk by chunk -------------------------------

// Crc32ChunkEndRegisters by the engine's update, a chunk at a time, the
// streams in turn: for engines without a kernel of their own.
void chunk_end_registers_by_update(Crc32Update update, const std::uint32_t* start_registers,
                                   const std::byte* const* streams, std::size_t stride,
                                   std::size_t chunks, std::uint32_t* out) {
  std::array<std::uint32_t, kChunkEndStreams> checksums{};
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) checksums[j] = ~start_registers[j];
  for (std::size_t m = 0; m < chunks; ++m) {
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      checksums[j] = update(checksums[j], streams[j] + m * stride, stride);
      out[m * kChunkEndStreams + j] = ~checksums[j];
    }
  }
}

// Feeds `count` chunks of `stride` bytes one after another; the register zero
// after chunk k is a match at boundary `before` + k + 1. Returns the register
// after them.
std::uint32_t feed_chunks_in_turn(const Crc32Engine& engine, std::uint32_t reg,
                                  const std::byte* data, std::size_t stride, std::size_t count,
                                  std::uint64_t before, BoundaryRunSink& sink) {
  for (std::size_t k = 0; k < count; ++k) {
    reg = feed_register(engine, reg, data + k * stride, stride);
    if (reg == 0) sink.add({before + k + 1, before + k + 1});
  }
  return reg;
}

// The register times x^(8 * stride) mod P, by four look-ups in `table`
// (Crc32ZeroScan's: the product is linear in the register's bytes).
std::uint32_t shift_over_chunk(const std::array<std::array<std::uint32_t, 256>, 4>& table,
                               std::uint32_t reg) {
  return table[0][reg & 0xFF] ^ table[1][(reg >> 8) & 0xFF] ^ table[2][(reg >> 16) & 0xFF] ^
         table[3][reg >> 24];
}

// Crc32AddShiftedStarts by those look-ups, for engines without their own:
// the streams' eight chains side by side, for their latency.
bool add_shifted_starts_by_table(const std::array<std::array<std::uint32_t, 256>, 4>& over_chunk,
                                 std::array<std::uint32_t, kChunkEndStreams> shifted,
                                 std::size_t chunks, std::uint32_t* registers) {
  bool zero = false;
  for (std::size_t m = 0; m < chunks; ++m) {
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      shifted[j] = shift_over_chunk(over_chunk, shifted[j]);
      registers[m * kChunkEndStreams + j] ^= shifted[j];
      zero |= registers[m * kChunkEndStreams + j] == 0;
    }
  }
  return zero;
}

// At most this many chunks per stream in one round of feed_chunks_side_by_side:
// the registers of a round (8 x 256 x 4 bytes) stay in the processor's
// first-level cache between the engine's pass and the correction, and the
// round's fixed costs (the streams' starts, the correction's constants)
// spread over enough chunks: at 64-byte chunks, 256 measured 5 % faster
// than 128 (AMD EPYC, Zen 4, GCC 12).
constexpr std::size_t kRoundChunks = 256;

// The zero registers among `chunks` rows of kChunkEndStreams, stream by
// stream (the row is the chunk, the column the stream), as runs of
// boundaries: the zero after chunk m of stream j is boundary `before` +
// j * chunks + m + 1, and consecutive ones make one run (a zero tail is one).
void report_zero_registers(const std::uint32_t* registers, std::size_t chunks, std::uint64_t before,
                           BoundaryRunSink& sink) {
  std::optional<BoundaryRun> run;
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
    for (std::size_t m = 0; m < chunks; ++m) {
      if (registers[m * kChunkEndStreams + j] != 0) continue;
      const std::uint64_t n = before + j * chunks + m + 1;
      if (run && run->last + 1 == n) {
        run->last = n;
        continue;
      }
      if (run) sink.add(*run);
      run = BoundaryRun{n, n};
    }
  }
  if (run) sink.add(*run);
}

// kChunkEndStreams streams of `per_stream` (at most kRoundChunks) chunks
// each, laid end to end, side by side on the engine's chunk-end kernel;
// the register zero after chunk m of stream j is a match at boundary
// `before` + j * per_stream + m + 1. Returns the register after them.
//
// Each stream starts from a zero register, so no stream waits for the one
// before it. By linearity, the true register after chunk m of stream j is
// what the kernel gave xor S_j * x^(8 * stride * (m + 1)), S_j the true
// register at the stream's start: S_0 = `reg`, and each S_(j+1) follows from
// S_j by one multiplication. Correcting costs a multiplication per chunk,
// eight side by side; the alternative, the engine over each stream's bytes
// first to find S_j, would read seven eighths of the bytes twice.
std::uint32_t feed_chunks_side_by_side(
    const Crc32Engine& engine, std::uint32_t over_chunk,
    const std::array<std::array<std::uint32_t, 256>, 4>& over_chunk_table, std::uint32_t reg,
    const std::byte* data, std::size_t stride, std::size_t per_stream, std::uint64_t before,
    BoundaryRunSink& sink) {
  constexpr std::size_t kStreams = kChunkEndStreams;
  std::array<const std::byte*, kStreams> streams{};
  for (std::size_t j = 0; j < kStreams; ++j) streams[j] = data + j * per_stream * stride;
  const std::array<std::uint32_t, kStreams> zero_starts{};
  std::array<std::uint32_t, kStreams * kRoundChunks> registers{};
  if (engine.chunk_end_registers != nullptr) {
    engine.chunk_end_registers(zero_starts.data(), streams.data(), stride, per_stream,
                               registers.data());
  } else {
    chunk_end_registers_by_update(engine.update, zero_starts.data(), streams.data(), stride,
                                  per_stream, registers.data());
  }

  const std::uint32_t over_stream = Crc32Shift::over_bytes(per_stream * stride).factor();
  const std::uint32_t* last_row = registers.data() + (per_stream - 1) * kStreams;
  std::array<std::uint32_t, kStreams> starts{};
  starts[0] = reg;
  for (std::size_t j = 1; j < kStreams; ++j) {
    starts[j] = engine.multiply(starts[j - 1], over_stream) ^ last_row[j - 1];
  }
  const bool zero =
      engine.add_shifted_starts != nullptr
          ? engine.add_shifted_starts(starts.data(), over_chunk, per_stream, registers.data())
          : add_shifted_starts_by_table(over_chunk_table, starts, per_stream, registers.data());
  if (zero) report_zero_registers(registers.data(), per_stream, before, sink);
  return last_row[kStreams - 1];
}

// `bytes`, from position `start` and register `reg`, cut into kCount
// streams laid end to end, the last taking what the division leaves over.
template <std::size_t kCount>
std::array<ShortStream, kCount> split_into_streams(std::span<const std::byte> bytes,
                                                   std::uint64_t start, std::uint32_t reg) {
  const std::size_t stretch = bytes.size() / kCount;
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

// Each stream to its end alone, in order, after the side-by-side part.
template <std::size_t kCount>
std::uint32_t finish_streams(std::array<ShortStream, kCount>& streams, std::uint64_t stride,
                             BoundaryRunSink& sink) {
  for (ShortStream& s : streams) run_alone(s, stride, sink);
  return streams.back().reg;
}

}  // namespace

Crc32ZeroScan::Crc32ZeroScan(Crc32Register start, std::uint64_t stride)
    : register_(start.bits()), stride_(stride) {
  if (stride_ < kShortStrideLimit || stride_ > kStreamedStrideLimit) return;
  // Each byte value in each of the register's four places, times
  // x^(8 * stride): the product of a register is the xor of its bytes'.
  over_chunk_ = Crc32Shift::over_bytes(stride_).factor();
  const std::uint32_t factor = over_chunk_;
  for (std::size_t place = 0; place < 4; ++place) {
    auto& table = over_chunk_table_[place];
    for (std::size_t bit = 0; bit < 8; ++bit) {
      table[std::size_t{1} << bit] = multiply_mod_p(factor, std::uint32_t{1} << (8 * place + bit));
    }
    for (std::size_t value = 1; value < 256; ++value) {
      const std::size_t low_bit = value & (~value + 1);
      table[value] = table[low_bit] ^ table[value ^ low_bit];
    }
  }
}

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
  const Crc32ByteStreamSteps byte_stream_steps = active_crc32_engine().byte_stream_steps;
  if (byte_stream_steps != nullptr && bytes.size() >= kByteStreams * kMinShortStretch) {
    auto streams = split_into_streams<kByteStreams>(bytes, position_, register_);
    run_side_by_side(streams, stride_,
                     [byte_stream_steps](std::array<std::uint32_t, kByteStreams>& reg,
                                         const std::array<const std::byte*, kByteStreams>& data,
                                         std::uint64_t steps) {
                       return byte_stream_steps(reg.data(), data.data(), steps);
                     });
    register_ = finish_streams(streams, stride_, sink);
  } else if (bytes.size() >= kShortStreams * kMinShortStretch) {
    auto streams = split_into_streams<kShortStreams>(bytes, position_, register_);
    run_side_by_side(streams, stride_, table_steps<kShortStreams>);
    register_ = finish_streams(streams, stride_, sink);
  } else {
    ShortStream alone{bytes.data(), position_, position_, position_ + bytes.size(), register_, {}};
    run_alone(alone, stride_, sink);
    register_ = alone.reg;
  }
}

void Crc32ZeroScan::feed_long_stride(std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  const Crc32Engine& engine = active_crc32_engine();
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  const std::uint64_t to_boundary = stride_ - position_ % stride_;
  if (left < to_boundary) {
    register_ = feed_register(engine, register_, data, left);
    return;
  }
  register_ = feed_register(engine, register_, data, static_cast<std::size_t>(to_boundary));
  data += to_boundary;
  left -= static_cast<std::size_t>(to_boundary);
  // The boundary just reached; whole chunks follow it.
  const std::uint64_t reached = (position_ + to_boundary) / stride_;
  if (register_ == 0) sink.add({reached, reached});

  const auto stride = static_cast<std::size_t>(stride_);
  const std::size_t chunks = left / stride;
  std::size_t done = 0;
  while (stride_ <= kStreamedStrideLimit && chunks - done >= 2 * kChunkEndStreams) {
    const std::size_t per_stream = std::min(kRoundChunks, (chunks - done) / kChunkEndStreams);
    register_ =
        feed_chunks_side_by_side(engine, over_chunk_, over_chunk_table_, register_,
                                 data + done * stride, stride, per_stream, reached + done, sink);
    done += kChunkEndStreams * per_stream;
  }
  register_ = feed_chunks_in_turn(engine, register_, data + done * stride, stride, chunks - done,
                                  reached + done, sink);
  register_ = feed_register(engine, register_, data + chunks * stride, left - chunks * stride);
}

}  // namespace tailseek
