// The ARM64 kernels, each with its extension's target on its definition:
// the rows of arm64/engines.cpp put them together, and no code calls one
// before its row's predicate says the processor can run it. The contracts
// are those of the kernel types in engines.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tailseek {

// The CRC32 instructions over three interleaved streams, joined by table
// look-ups or by PMULL; and multiplication mod P by PMULL: arm64/update.cpp.
std::uint32_t crc32_update_arm64_crc32(std::uint32_t checksum, const std::byte* data,
                                       std::size_t size);
std::uint32_t crc32_update_arm64_crc32_pmull(std::uint32_t checksum, const std::byte* data,
                                             std::size_t size);
std::uint32_t multiply_mod_p_arm64_pmull(std::uint32_t a, std::uint32_t b);
std::uint32_t crc32_update_arm64_pmull_fold(std::uint32_t checksum, const std::byte* data,
                                            std::size_t size);

// Registers at many chunk ends, eight CRC32X chains side by side, and the
// correction for their starts by PMULL: arm64/chunk_ends.cpp.
void chunk_end_registers_arm64_crc32(const std::uint32_t* start_registers,
                                     const std::byte* const* streams, std::size_t stride,
                                     std::size_t chunks, std::uint32_t* out);
bool add_shifted_starts_arm64_pmull(const std::uint32_t* start_registers, std::uint32_t factor,
                                    std::size_t chunks, std::uint32_t* registers);

// The short-stride streams of CRC32W: arm64/byte_stream_steps.cpp.
std::size_t byte_stream_steps_arm64_crc32(std::uint32_t* registers, const std::byte* const* data,
                                          std::size_t steps);

}  // namespace tailseek
