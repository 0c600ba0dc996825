// The zero scan's paths, private to it: where its ways part (the map is at
// the top of zero_scan.cpp), and what zero_scan.cpp, short_strides.cpp and
// long_strides.cpp share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engines.hpp"
#include "tailseek/zero_scan.hpp"

namespace tailseek {

// Strides below the engine's chunk_ends_from (engines.hpp) go through the
// streams that read the register every 4 bytes, whatever the stride;
// longer ones by their chunk ends, whose cost falls as the stride grows (a
// reduction and a multiplication per chunk) where the streams' does not.
// Each architecture's table says where its rows switch, and why.
//
// Strides up to this go through the engine as eight streams side by side,
// longer ones through the engine one chunk after another, which from here
// on keeps near its full speed. The streams won or tied up to 2 KiB on
// every engine measured, over 1 MiB in cache on an AMD EPYC (Zen 5) with
// GCC 12 (limit 512 -> 2048): 512-bit with GFNI 18.7 -> 34.3 GB/s at
// 0x201, 29.5 -> 41.6 at 0x401, 38.5 -> 42.7 at 0x800; AVX2 with GFNI
// 15.2 -> 22.0 at 0x201, 18.7 -> 22.5 at 0x401; AVX2 without GFNI and
// 128-bit PCLMULQDQ within a few per cent either way from 0x300 on. At
// 0x1000 the engine chunk by chunk was faster (37.8 against 34.0 GB/s
// with a limit of 4096). One limit serves every engine.
inline constexpr std::uint64_t kStreamedStrideLimit = 2048;

// Multiplication by a constant factor mod P as four tables of 256: byte
// value v in byte place k of a register times the factor, at [k][v] (the
// product of a register is the xor of its bytes').
using ShiftTable = std::array<std::array<std::uint32_t, 256>, 4>;
ShiftTable shift_table(std::uint32_t factor);

// The raw register after `size` more bytes, on the engine (which keeps
// zlib's convention: the inverted register).
inline std::uint32_t feed_register(const Crc32Engine& engine, std::uint32_t reg,
                                   const std::byte* data, std::size_t size) {
  return ~engine.update(~reg, data, size);
}

// Each path feeds `bytes`, which start at `position` with raw register
// `reg`, reports to `sink` every boundary (a positive multiple of `stride`)
// among them at which the register is zero, in increasing order, and
// returns the register after them.

// The ways the short strides take a piece:
enum class ShortStrideWay {
  kBlockSums,     // its whole groups of kSumBlocks blocks by maybe_zero_blocks,
                  // the blocks that pass walked kByteStreams at a time by
                  // byte_stream_steps (the last few by table streams or
                  // alone); the bytes after the last whole group by stream_way
  kPlaneStreams,  // kByteStreams streams by the engine's byte_stream_steps
  kTableStreams,  // kShortStreams table-driven streams
  kOneStream,     // one table-driven stream
};
// Six table-driven streams hide a look-up's latency without running out of
// registers (the byte-plane streams are kByteStreams, fed by the engine).
inline constexpr std::size_t kShortStreams = 6;
// Below this many bytes per stream, splitting costs more than it saves.
inline constexpr std::size_t kMinShortStretch = 256;
// How the short strides take a piece of `size` bytes on `engine` (rounds
// after many blocks passed the sums aside: those go by stream_way).
ShortStrideWay short_stride_way(const Crc32Engine& engine, std::size_t size);
// How the streams take a piece of `size` bytes: never by the sums.
ShortStrideWay stream_way(const Crc32Engine& engine, std::size_t size);

// The short strides by the blocks' sums go a round of kRoundGroups groups
// of kSumBlocks blocks at a time: 256 KiB, the registers at its blocks'
// ends 4 KiB.
inline constexpr std::size_t kRoundGroups = 32;
// Rounds by the blocks' sums cost the chunk ends at a stride of 256 and the
// sums, and the walks of the blocks that pass on top: past some count of
// them a round costs more than the streams. Whole runs over 64 MiB at chunk
// 1 with one block in N passing, against the same build with the sums
// turned off (AMD EPYC, Zen 5, 21 runs, medians): N = 16 (64 blocks a
// round) 1.02 times as long on vpclmul_avx512 and avx2_pclmul, N = 32 0.97,
// random bytes 0.93. So a round in which at least kManyPassingBlocks of its
// 1024 blocks pass sends the next kBytesByStreams (64 rounds) to the
// streams, as do kManyPassingEarly among the first kProbeGroups groups of a
// round, which the sums look at first (so that a round of passing blocks
// costs little more than its chunk ends before it turns away: random bytes
// pass 0.25 blocks there on average). After those bytes the sums try the
// next kProbeGroups groups alone, and if kManyPassingEarly pass there, the
// streams take another kBytesByStreams.
// Random bytes pass about one block in 256 and never turn away from the
// sums. A round in which every block passes cost 2.0 to 2.4 times what the
// streams take for it (the same whole runs, every round by the sums and
// walked whole); turning away after its first groups, a file in which every
// block passes costs the streams' time and its first round's chunk ends
// and a trial per 16 MiB; one crafted to pass the first groups' test and
// fail the round's at most such a round per 64 rounds of the streams:
// under 2.5 %.
inline constexpr std::size_t kManyPassingBlocks = 32;
inline constexpr std::uint64_t kBytesByStreams = std::uint64_t{16} << 20;
inline constexpr std::size_t kProbeGroups = 2;
inline constexpr std::size_t kManyPassingEarly = 16;  // of 64 blocks: 1 in 4

// Strides below the engine's chunk_ends_from (short_strides.cpp).
// `backoff` carries, from one piece to the next, how long the blocks' sums
// stay turned away after a stretch in which too many blocks passed.
std::uint32_t scan_short_strides(std::uint32_t reg, std::uint64_t position, std::uint64_t stride,
                                 std::span<const std::byte> bytes, ShortStrideBackoff& backoff,
                                 BoundaryRunSink& sink);

// Strides from the engine's chunk_ends_from on (long_strides.cpp);
// `over_chunk` is x^(8 * stride) mod P and `over_chunk_table` its
// ShiftTable, both needed for strides up to kStreamedStrideLimit only.
std::uint32_t scan_long_strides(std::uint32_t reg, std::uint64_t position, std::uint64_t stride,
                                std::uint32_t over_chunk, const ShiftTable& over_chunk_table,
                                std::span<const std::byte> bytes, BoundaryRunSink& sink);

// The raw register after each of `chunks` chunks of `stride` bytes (from
// kShortestChunkEndStride up) from `data`, the first starting at `reg`:
// out[k] after chunk k, by the chunk ends as for the long strides
// (long_strides.cpp). `over_chunk` is x^(8 * stride) mod P, `over_chunk_table`
// its ShiftTable.
void chunk_end_registers_in_order(std::uint32_t reg, const std::byte* data, std::size_t stride,
                                  std::size_t chunks, std::uint32_t over_chunk,
                                  const ShiftTable& over_chunk_table, std::uint32_t* out);

// The portable forms of two kernels (long_strides.cpp), for the rows that
// leave them null:
// Crc32ChunkEndRegisters by the engine's `update`, a chunk at a time, the
// streams in turn.
void chunk_end_registers_by_update(Crc32Update update, const std::uint32_t* start_registers,
                                   const std::byte* const* streams, std::size_t stride,
                                   std::size_t chunks, std::uint32_t* out);
// Crc32AddShiftedStarts by look-ups in the factor's ShiftTable, the
// streams' eight chains side by side, for their latency.
bool add_shifted_starts_by_table(const ShiftTable& factor_table,
                                 const std::uint32_t* start_registers, std::size_t chunks,
                                 std::uint32_t* registers);

}  // namespace tailseek
