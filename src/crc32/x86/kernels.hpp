// The x86-64 kernels, each with its instruction-set target on its
// definition: the rows of x86/engines.cpp put them together, and no code
// calls one before its row's predicate says the processor can run it. The
// contracts are those of the kernel types in engines.hpp.
//
// Each is named <contract>_<technique><width>: the technique is clmul
// (carry-less multiplication), gfni (GF(2) bit matrices by GF2P8AFFINEQB)
// or nibbles (sixteen-entry look-ups by PSHUFB), the width that of its
// vectors. Its target (x86/targets.hpp) is given beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tailseek {

// Folding, x86/fold/update.cpp: PCLMUL_SSE41, AVX2_VPCLMUL, AVX512_VPCLMUL.
std::uint32_t crc32_update_clmul128(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size);
std::uint32_t crc32_update_clmul256(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size);
std::uint32_t crc32_update_clmul512(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size);
// PCLMUL_SSE41.
std::uint32_t multiply_mod_p_clmul128(std::uint32_t a, std::uint32_t b);

// Registers at many chunk ends, eight streams in the lanes of eight XMM,
// four YMM or two ZMM registers (x86/long_strides/chunk_end_registers.cpp):
// PCLMUL_SSE41 (every row without VPCLMULQDQ), AVX2_VPCLMUL,
// AVX2_GFNI_VPCLMUL, AVX512_VPCLMUL, AVX512_VBMI_GFNI_VPCLMUL.
void chunk_end_registers_clmul128(const std::uint32_t* start_registers,
                                  const std::byte* const* streams, std::size_t stride,
                                  std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_clmul256(const std::uint32_t* start_registers,
                                  const std::byte* const* streams, std::size_t stride,
                                  std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_gfni256(const std::uint32_t* start_registers,
                                 const std::byte* const* streams, std::size_t stride,
                                 std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_clmul512(const std::uint32_t* start_registers,
                                  const std::byte* const* streams, std::size_t stride,
                                  std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_gfni512(const std::uint32_t* start_registers,
                                 const std::byte* const* streams, std::size_t stride,
                                 std::size_t chunks, std::uint32_t* out);
// The correction for the chunk ends' starts
// (x86/long_strides/shifted_starts.cpp): PCLMUL_SSE41, AVX2_PCLMUL,
// AVX512_PCLMUL for the nibbles; AVX2_GFNI_VPCLMUL, AVX512_VBMI_GFNI_VPCLMUL
// for the bit matrices.
bool add_shifted_starts_nibbles128(const std::uint32_t* start_registers, std::uint32_t factor,
                                   std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_nibbles256(const std::uint32_t* start_registers, std::uint32_t factor,
                                   std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_nibbles512(const std::uint32_t* start_registers, std::uint32_t factor,
                                   std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_gfni256(const std::uint32_t* start_registers, std::uint32_t factor,
                                std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_gfni512(const std::uint32_t* start_registers, std::uint32_t factor,
                                std::size_t chunks, std::uint32_t* registers);

// The zero scan's short-stride streams (Crc32ByteStreamSteps), fed in sets
// side by side (x86/stream_planes.hpp). Every kernel keeps the registers in
// planes (plane j holds byte j of every register) and feeds a step of four
// bytes as reg' = F(reg xor word), F being multiplication by x^32 mod P,
// which is linear over GF(2); the loop and the exact test for a zero within
// a step are shared (x86/stream_planes.hpp). In
// x86/short_strides/byte_stream_steps_*.cpp: AVX512_VBMI_GFNI_VPCLMUL (the
// 512-bit engine's target, which it shares), AVX2_GFNI, AVX512, AVX2,
// SSSE3.
std::size_t byte_stream_steps_gfni512(std::uint32_t* registers, const std::byte* const* data,
                                      std::size_t steps);
std::size_t byte_stream_steps_gfni256(std::uint32_t* registers, const std::byte* const* data,
                                      std::size_t steps);
std::size_t byte_stream_steps_nibbles512(std::uint32_t* registers, const std::byte* const* data,
                                         std::size_t steps);
std::size_t byte_stream_steps_nibbles256(std::uint32_t* registers, const std::byte* const* data,
                                         std::size_t steps);
std::size_t byte_stream_steps_nibbles128(std::uint32_t* registers, const std::byte* const* data,
                                         std::size_t steps);

// The short strides' sum blocks that may hold a zero register, by sums that
// need no start (x86/short_strides/sum_blocks.hpp): AVX2, and AVX512 (with
// the 256-bit kernel for a group left over).
void maybe_zero_blocks_nibbles256(const std::uint16_t* starts, const std::byte* data,
                                  std::size_t groups, std::uint32_t* out);
void maybe_zero_blocks_nibbles512(const std::uint16_t* starts, const std::byte* data,
                                  std::size_t groups, std::uint32_t* out);

}  // namespace tailseek
