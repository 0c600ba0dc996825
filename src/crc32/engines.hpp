// The interchangeable engines behind Crc32State and Crc32Shift.
//
// Every engine computes the same functions: `update`, given the CRC-32 of
// some bytes and further bytes, gives the CRC-32 of both (zlib's crc32()
// convention); `multiply` gives products mod P of reflected polynomials;
// the rest serve the zero scan, and an engine without its own kernel for
// one of them leaves a null there for the scan's portable way. The fastest
// engine the processor and the operating system support is chosen once, on
// first use; the portable engine runs everywhere. Tests reach the others
// through `force_crc32_engine`, which the tool itself never calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tailseek {

using Crc32Update = std::uint32_t (*)(std::uint32_t checksum, const std::byte* data,
                                      std::size_t size);
using Crc32Multiply = std::uint32_t (*)(std::uint32_t a, std::uint32_t b);

// Streams fed side by side by a Crc32ChunkEndRegisters.
inline constexpr std::size_t kChunkEndStreams = 8;
// kChunkEndStreams streams, stream j starting at streams[j] with raw register
// start_registers[j], each fed `chunks` chunks of `stride` bytes (at least
// 64): out[m * kChunkEndStreams + j] is stream j's raw register after its
// chunk m.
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

// Streams fed side by side by a Crc32ByteStreamSteps.
inline constexpr std::size_t kByteStreams = 16;
// kByteStreams streams, stream j at data[j] with raw register registers[j],
// fed four bytes a step all alike, in whole groups of four steps, at most
// `steps` steps. Stops early only at a step from whose start some stream's
// register becomes zero within the step's four bytes, never past one.
// Leaves the registers at the step it stopped at, and returns that step.
using Crc32ByteStreamSteps = std::size_t (*)(std::uint32_t* registers, const std::byte* const* data,
                                             std::size_t steps);

struct Crc32Engine {
  std::string_view name;
  Crc32Update update;
  Crc32Multiply multiply;
  Crc32ChunkEndRegisters chunk_end_registers;
  // Null where the zero scan's look-ups are as fast.
  Crc32AddShiftedStarts add_shifted_starts;
  // Null where the table-driven streams of the zero scan are faster.
  Crc32ByteStreamSteps byte_stream_steps;
  bool (*is_supported)();  // by this processor, with the system's consent
};

// Every engine built in, fastest first; the last is the portable one.
std::span<const Crc32Engine> crc32_engines();

// The engine Crc32State and Crc32Shift use now.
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
// By the engine's update, a chunk at a time, the streams in turn.
template <Crc32Update kUpdate>
void chunk_end_registers_by_update(const std::uint32_t* start_registers,
                                   const std::byte* const* streams, std::size_t stride,
                                   std::size_t chunks, std::uint32_t* out) {
  std::uint32_t sums[kChunkEndStreams];
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) sums[j] = ~start_registers[j];
  for (std::size_t m = 0; m < chunks; ++m) {
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      sums[j] = kUpdate(sums[j], streams[j] + m * stride, stride);
      out[m * kChunkEndStreams + j] = ~sums[j];
    }
  }
}

#if defined(__x86_64__)
// The x86-64 engines, in crc32/x86/: carry-less multiplication folding 128
// bits at a time (PCLMULQDQ), 256 (VPCLMULQDQ with AVX2) and 512 (VPCLMULQDQ
// with AVX-512), built only for x86-64 targets.
std::uint32_t crc32_update_pclmul(std::uint32_t checksum, const std::byte* data, std::size_t size);
std::uint32_t crc32_update_vpclmul_avx2(std::uint32_t checksum, const std::byte* data,
                                        std::size_t size);
std::uint32_t crc32_update_vpclmul_avx512(std::uint32_t checksum, const std::byte* data,
                                          std::size_t size);
std::uint32_t multiply_mod_p_pclmul(std::uint32_t a, std::uint32_t b);
bool add_shifted_starts_avx512(const std::uint32_t* start_registers, std::uint32_t factor,
                               std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_avx512_gfni(const std::uint32_t* start_registers, std::uint32_t factor,
                                    std::size_t chunks, std::uint32_t* registers);
void chunk_end_registers_avx512(const std::uint32_t* start_registers,
                                const std::byte* const* streams, std::size_t stride,
                                std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_avx512_gfni(const std::uint32_t* start_registers,
                                     const std::byte* const* streams, std::size_t stride,
                                     std::size_t chunks, std::uint32_t* out);
std::size_t byte_plane_steps_gfni(std::uint32_t* registers, const std::byte* const* data,
                                  std::size_t steps);
bool pclmul_supported();
bool vpclmul_avx2_supported();
bool vpclmul_avx512_supported();
bool avx512_gfni_supported();
#endif

}  // namespace tailseek
