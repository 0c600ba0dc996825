// The zero scan's long strides (the engine's chunk_ends_from and up): the
// engine, chunk by chunk.
//
//   scan_long_strides          feeds up to the piece's first boundary, then
//                              whole chunks, then the bytes after the last
//   feed_chunks_side_by_side   strides up to kStreamedStrideLimit: a round of
//                              round_registers, its zeros reported
//   round_registers            up to kRoundChunks chunks in each of
//                              kChunkEndStreams streams laid end to end, fed
//                              side by side from zero registers by the
//                              engine's chunk_end_registers, then corrected
//                              for the streams' true starts by its
//                              add_shifted_starts
//   chunk_end_registers_in_order  the registers at every chunk end, in
//                              rounds, for the short strides' blocks
//   feed_chunks_in_turn        longer strides, and the chunks too few for a
//                              round: the engine over one chunk after another
//   report_zero_registers      the zeros a round left, as runs of boundaries
//
// Engines without their own kernels for a round get the portable forms
// below: chunk_end_registers_by_update and add_shifted_starts_by_table.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engines.hpp"
#include "tailseek/crc32.hpp"
#include "tailseek/zero_scan.hpp"
#include "zero_scan_paths.hpp"

namespace tailseek {
namespace {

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

// The register times a ShiftTable's factor, by four look-ups.
std::uint32_t shift_by_table(const ShiftTable& table, std::uint32_t reg) {
  return table[0][reg & 0xFF] ^ table[1][(reg >> 8) & 0xFF] ^ table[2][(reg >> 16) & 0xFF] ^
         table[3][reg >> 24];
}

// At most this many chunks per stream in one round of feed_chunks_side_by_side:
// the registers of a round (8 x 256 x 4 bytes) stay in the processor's
// first-level cache between the engine's pass and the correction, and the
// round's fixed costs (the streams' starts, the correction's constants)
// spread over enough chunks: at 64-byte chunks, 256 measured 5 % faster
// than 128 (AMD EPYC, Zen 4, GCC 12). 512 gained 1 to 6 % on the 512-bit
// engines and up to 3 % on avx2_gfni from 32- to 100-byte chunks, and
// nothing on the others or from 256 bytes on (the scan alone, AMD EPYC,
// Zen 5, 3 rounds): too little to double a round's registers for.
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
// each, laid end to end, side by side on the engine's chunk-end kernel: the
// true register after chunk m of stream j goes to registers[m *
// kChunkEndStreams + j]. Returns whether any is zero.
//
// Each stream starts from a zero register, so no stream waits for the one
// before it. By linearity, the true register after chunk m of stream j is
// what the kernel gave xor S_j * x^(8 * stride * (m + 1)), S_j the true
// register at the stream's start: S_0 = `reg`, and each S_(j+1) follows from
// S_j by one multiplication. Correcting costs a multiplication per chunk,
// eight side by side; the alternative, the engine over each stream's bytes
// first to find S_j, would read seven eighths of the bytes twice.
bool round_registers(const Crc32Engine& engine, std::uint32_t over_chunk,
                     const ShiftTable& over_chunk_table, std::uint32_t reg, const std::byte* data,
                     std::size_t stride, std::size_t per_stream, std::uint32_t* registers) {
  constexpr std::size_t kStreams = kChunkEndStreams;
  std::array<const std::byte*, kStreams> streams{};
  for (std::size_t j = 0; j < kStreams; ++j) streams[j] = data + j * per_stream * stride;
  const std::array<std::uint32_t, kStreams> zero_starts{};
  if (engine.chunk_end_registers != nullptr) {
    engine.chunk_end_registers(zero_starts.data(), streams.data(), stride, per_stream, registers);
  } else {
    chunk_end_registers_by_update(engine.update, zero_starts.data(), streams.data(), stride,
                                  per_stream, registers);
  }

  const std::uint32_t over_stream = Crc32Shift::over_bytes(per_stream * stride).factor();
  const std::uint32_t* last_row = registers + (per_stream - 1) * kStreams;
  std::array<std::uint32_t, kStreams> starts{};
  starts[0] = reg;
  for (std::size_t j = 1; j < kStreams; ++j) {
    starts[j] = engine.multiply(starts[j - 1], over_stream) ^ last_row[j - 1];
  }
  return engine.add_shifted_starts != nullptr
             ? engine.add_shifted_starts(starts.data(), over_chunk, per_stream, registers)
             : add_shifted_starts_by_table(over_chunk_table, starts.data(), per_stream, registers);
}

// A round_registers whose zero registers are matches: the one after chunk
// m of stream j at boundary `before` + j * per_stream + m + 1. Returns the
// register after the round.
std::uint32_t feed_chunks_side_by_side(const Crc32Engine& engine, std::uint32_t over_chunk,
                                       const ShiftTable& over_chunk_table, std::uint32_t reg,
                                       const std::byte* data, std::size_t stride,
                                       std::size_t per_stream, std::uint64_t before,
                                       BoundaryRunSink& sink) {
  std::array<std::uint32_t, kChunkEndStreams * kRoundChunks> registers{};
  if (round_registers(engine, over_chunk, over_chunk_table, reg, data, stride, per_stream,
                      registers.data())) {
    report_zero_registers(registers.data(), per_stream, before, sink);
  }
  return registers[per_stream * kChunkEndStreams - 1];
}

}  // namespace

ShiftTable shift_table(std::uint32_t factor) {
  ShiftTable table{};
  for (std::size_t place = 0; place < 4; ++place) {
    auto& of_place = table[place];
    for (std::size_t bit = 0; bit < 8; ++bit) {
      of_place[std::size_t{1} << bit] =
          multiply_mod_p(factor, std::uint32_t{1} << (8 * place + bit));
    }
    for (std::size_t value = 1; value < 256; ++value) {
      const std::size_t low_bit = value & (~value + 1);
      of_place[value] = of_place[low_bit] ^ of_place[value ^ low_bit];
    }
  }
  return table;
}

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

bool add_shifted_starts_by_table(const ShiftTable& factor_table,
                                 const std::uint32_t* start_registers, std::size_t chunks,
                                 std::uint32_t* registers) {
  std::array<std::uint32_t, kChunkEndStreams> shifted{};
  std::copy_n(start_registers, kChunkEndStreams, shifted.begin());
  bool zero = false;
  for (std::size_t m = 0; m < chunks; ++m) {
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      shifted[j] = shift_by_table(factor_table, shifted[j]);
      registers[m * kChunkEndStreams + j] ^= shifted[j];
      zero |= registers[m * kChunkEndStreams + j] == 0;
    }
  }
  return zero;
}

void chunk_end_registers_in_order(std::uint32_t reg, const std::byte* data, std::size_t stride,
                                  std::size_t chunks, std::uint32_t over_chunk,
                                  const ShiftTable& over_chunk_table, std::uint32_t* out) {
  const Crc32Engine& engine = active_crc32_engine();
  std::size_t done = 0;
  while (chunks - done >= 2 * kChunkEndStreams) {
    const std::size_t per_stream = std::min(kRoundChunks, (chunks - done) / kChunkEndStreams);
    std::array<std::uint32_t, kChunkEndStreams * kRoundChunks> registers{};
    round_registers(engine, over_chunk, over_chunk_table, reg, data + done * stride, stride,
                    per_stream, registers.data());
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      for (std::size_t m = 0; m < per_stream; ++m) {
        out[done + j * per_stream + m] = registers[m * kChunkEndStreams + j];
      }
    }
    done += kChunkEndStreams * per_stream;
    reg = out[done - 1];
  }
  for (; done < chunks; ++done) {
    reg = feed_register(engine, reg, data + done * stride, stride);
    out[done] = reg;
  }
}

std::uint32_t scan_long_strides(std::uint32_t reg, std::uint64_t position, std::uint64_t stride,
                                std::uint32_t over_chunk, const ShiftTable& over_chunk_table,
                                std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  const Crc32Engine& engine = active_crc32_engine();
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  const std::uint64_t to_boundary = stride - position % stride;
  if (left < to_boundary) return feed_register(engine, reg, data, left);
  reg = feed_register(engine, reg, data, static_cast<std::size_t>(to_boundary));
  data += to_boundary;
  left -= static_cast<std::size_t>(to_boundary);
  // The boundary just reached; whole chunks follow it.
  const std::uint64_t reached = (position + to_boundary) / stride;
  if (reg == 0) sink.add({reached, reached});

  const auto stride_bytes = static_cast<std::size_t>(stride);
  const std::size_t chunks = left / stride_bytes;
  std::size_t done = 0;
  while (stride <= kStreamedStrideLimit && chunks - done >= 2 * kChunkEndStreams) {
    const std::size_t per_stream = std::min(kRoundChunks, (chunks - done) / kChunkEndStreams);
    reg = feed_chunks_side_by_side(engine, over_chunk, over_chunk_table, reg,
                                   data + done * stride_bytes, stride_bytes, per_stream,
                                   reached + done, sink);
    done += kChunkEndStreams * per_stream;
  }
  reg = feed_chunks_in_turn(engine, reg, data + done * stride_bytes, stride_bytes, chunks - done,
                            reached + done, sink);
  return feed_register(engine, reg, data + chunks * stride_bytes, left - chunks * stride_bytes);
}

}  // namespace tailseek
