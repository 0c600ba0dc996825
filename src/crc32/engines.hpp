// The interchangeable engines behind Crc32State, Crc32Shift and the zero scan.
//
// An engine is a row of kernels, each a plain function with the contract
// written beside its type below. Every engine computes the same functions:
// `update`, given the CRC-32 of some bytes and further bytes, gives the
// CRC-32 of both (zlib's crc32() convention); `multiply` gives products mod
// P of reflected polynomials; the other three serve the zero scan, and a row
// that leaves one of them null gets the scan's portable way of doing the
// same. The fastest engine the processor and the operating system support
// is chosen once, on first use; the portable engine runs everywhere. Tests
// reach the others through `force_crc32_engine`, which the tool itself never
// calls.
//
// Each architecture's folder defines architecture_crc32_engines(), its rows;
// this file and engines.cpp only join them with the portable one. How to
// add an engine or an architecture: docs/engines.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tailseek {

// The CRC-32 of `size` bytes at `data` following bytes whose CRC-32 is
// `checksum`; any size, any alignment.
using Crc32Update = std::uint32_t (*)(std::uint32_t checksum, const std::byte* data,
                                      std::size_t size);
// a * b mod P, both reflected.
using Crc32Multiply = std::uint32_t (*)(std::uint32_t a, std::uint32_t b);

// Streams fed side by side by a Crc32ChunkEndRegisters: part of its contract.
inline constexpr std::size_t kChunkEndStreams = 8;
// The shortest stride a Crc32ChunkEndRegisters takes: the x86-64 kernels
// load a chunk's first 16-byte block whole.
inline constexpr std::size_t kShortestChunkEndStride = 16;
// kChunkEndStreams streams, stream j starting at streams[j] with raw register
// start_registers[j], each fed `chunks` chunks of `stride` bytes (at least
// kShortestChunkEndStride): out[m * kChunkEndStreams + j] is stream j's raw
// register after its chunk m.
using Crc32ChunkEndRegisters = void (*)(const std::uint32_t* start_registers,
                                        const std::byte* const* streams, std::size_t stride,
                                        std::size_t chunks, std::uint32_t* out);

// The registers a Crc32ChunkEndRegisters gave for streams started at zero,
// made those of streams started at start_registers: for each stream j,
// registers[m * kChunkEndStreams + j] is xored with start_registers[j] times
// factor^(m + 1) mod P, for m below `chunks`. Returns whether any register
// is zero afterwards.
using Crc32AddShiftedStarts = bool (*)(const std::uint32_t* start_registers, std::uint32_t factor,
                                       std::size_t chunks, std::uint32_t* registers);

// Streams fed side by side by a Crc32ByteStreamSteps: part of its contract.
// On x86-64 they go in sets side by side (two of sixteen, or one of 32
// where a vector holds 32), so that one set's steps fill the wait of the
// other's chain of look-ups (x86/stream_planes.hpp).
inline constexpr std::size_t kByteStreams = 32;
// kByteStreams streams, stream j at data[j] with raw register registers[j],
// fed four bytes a step all alike, in whole groups of four steps, at most
// `steps` steps. Stops at the first step within which some stream's
// register is zero (at the step's start or after one, two or three of its
// bytes), never past it. Leaves the registers at the step it stopped at,
// and returns that step.
using Crc32ByteStreamSteps = std::size_t (*)(std::uint32_t* registers, const std::byte* const* data,
                                             std::size_t steps);

// Blocks a Crc32MaybeZeroBlocks looks at side by side, and their length:
// part of its contract.
inline constexpr std::size_t kSumBlocks = 32;
inline constexpr std::size_t kSumBlockBytes = 256;
// `groups` groups of kSumBlocks blocks of kSumBlockBytes laid end to end
// from `data`; block k starts with a raw register whose low 16 bits are
// starts[k]. Bit s of out[g] is set exactly where, for block
// k = g * kSumBlocks + s and some m from 1 to kSumBlockBytes, the register
// after the block's first m bytes, brought back over m zero bytes (times
// x^(-8m) mod P), has its low 16 bits zero. A register that is zero sets
// its block's bit; one block in 256 or so is set by chance.
using Crc32MaybeZeroBlocks = void (*)(const std::uint16_t* starts, const std::byte* data,
                                      std::size_t groups, std::uint32_t* out);

// One engine, written with designated initializers; a null kernel is done
// the portable way.
struct Crc32Engine {
  std::string_view name;
  Crc32Update update = nullptr;
  Crc32Multiply multiply = nullptr;
  // Null: the engine's update, a chunk at a time, the streams in turn.
  Crc32ChunkEndRegisters chunk_end_registers = nullptr;
  // Null: the zero scan's look-ups, a register at a time, where the row has
  // nothing faster.
  Crc32AddShiftedStarts add_shifted_starts = nullptr;
  // Null: the zero scan's table-driven streams, where they are faster.
  Crc32ByteStreamSteps byte_stream_steps = nullptr;
  // Null: the streams read every 4 bytes (byte_stream_steps) for the short
  // strides.
  Crc32MaybeZeroBlocks maybe_zero_blocks = nullptr;
  // The zero scan's strides from this one on go to the chunk ends (the
  // row's chunk_end_registers and add_shifted_starts), shorter ones to the
  // blocks' sums (maybe_zero_blocks) or the streams read every 4 bytes
  // (byte_stream_steps): where the one overtakes the other on the row's
  // kernels. At least kShortestChunkEndStride.
  std::uint64_t chunk_ends_from = 0;
  // By this processor, with the system's consent (and the switch's).
  bool (*is_supported)() = nullptr;
};

// Whether every row of `rows` starts its chunk ends where their kernels can
// (each engine table asserts it).
constexpr bool chunk_ends_within_reach(std::span<const Crc32Engine> rows) {
  for (const Crc32Engine& row : rows) {
    if (row.chunk_ends_from < kShortestChunkEndStride) return false;
  }
  return true;
}

// The engines of the architecture the library is built for, fastest first;
// none where it has none. Defined once per architecture folder.
std::span<const Crc32Engine> architecture_crc32_engines();

// Every engine built in, fastest first; the last is the portable one.
std::span<const Crc32Engine> crc32_engines();

// The engine Crc32State, Crc32Shift and the zero scan use now.
const Crc32Engine& active_crc32_engine();

// Test-only: make `name` the active engine. Returns false, changing nothing,
// when there is no such engine or this machine cannot run it.
bool force_crc32_engine(std::string_view name);

// Carry-less multiplication of two reflected polynomials, reduced mod P, by
// the active engine.
std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b);

// The portable engine: slicing by 8 bytes with tables built at compile time,
// and multiplication one coefficient at a time.
std::uint32_t crc32_update_portable(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size);
std::uint32_t multiply_mod_p_portable(std::uint32_t a, std::uint32_t b);

// --- The switch that turns CPU features off (test and benchmark builds) ----
//
// Built with the CMake option TAILSEEK_CPU_FEATURE_SWITCH, the environment
// variable TAILSEEK_DISABLE_CPU_FEATURES names, comma-separated, processor
// features the engines must do without, as if the processor lacked them
// (and whatever needs them); unknown names are ignored. It changes which
// kernels run, never a result. Modelled on libdeflate's
// LIBDEFLATE_DISABLE_CPU_FEATURES.

// The variable's value, read now; empty when it is unset, and always when
// built without the switch, in which case nothing reads the environment.
// Each architecture's detection calls it once.
std::string_view disabled_cpu_features();

// Whether the comma-separated `list` names `feature` (blanks around a name
// are ignored).
bool names_cpu_feature(std::string_view list, std::string_view feature);

}  // namespace tailseek
