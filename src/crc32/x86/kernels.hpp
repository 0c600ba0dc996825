// The x86-64 kernels, each with its instruction-set target on its
// definition: the rows of x86/engines.cpp put them together, and no code
// calls one before its row's predicate says the processor can run it. The
// contracts are those of the kernel types in engines.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tailseek {

// Folding by carry-less multiplication, 128 bits at a time (PCLMULQDQ), 256
// (VPCLMULQDQ with AVX2) and 512 (VPCLMULQDQ with AVX-512): x86/update.cpp.
std::uint32_t crc32_update_pclmul(std::uint32_t checksum, const std::byte* data, std::size_t size);
std::uint32_t crc32_update_vpclmul_avx2(std::uint32_t checksum, const std::byte* data,
                                        std::size_t size);
std::uint32_t crc32_update_vpclmul_avx512(std::uint32_t checksum, const std::byte* data,
                                          std::size_t size);
// PCLMULQDQ and SSE4.1.
std::uint32_t multiply_mod_p_pclmul(std::uint32_t a, std::uint32_t b);

// Registers at many chunk ends, eight streams in the lanes of two ZMM, four
// YMM or eight XMM registers, and the correction for their starts:
// x86/chunk_ends.cpp. The 128-bit kernel needs PCLMULQDQ and SSE4.1 and
// serves every row without VPCLMULQDQ; the 256-bit ones AVX2 and
// VPCLMULQDQ, and GFNI for those named so.
void chunk_end_registers_pclmul(const std::uint32_t* start_registers,
                                const std::byte* const* streams, std::size_t stride,
                                std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_vpclmul_avx2(const std::uint32_t* start_registers,
                                      const std::byte* const* streams, std::size_t stride,
                                      std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_avx2_gfni(const std::uint32_t* start_registers,
                                   const std::byte* const* streams, std::size_t stride,
                                   std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_avx512(const std::uint32_t* start_registers,
                                const std::byte* const* streams, std::size_t stride,
                                std::size_t chunks, std::uint32_t* out);
void chunk_end_registers_avx512_gfni(const std::uint32_t* start_registers,
                                     const std::byte* const* streams, std::size_t stride,
                                     std::size_t chunks, std::uint32_t* out);
bool add_shifted_starts_avx2_gfni(const std::uint32_t* start_registers, std::uint32_t factor,
                                  std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_pclmul(const std::uint32_t* start_registers, std::uint32_t factor,
                               std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_avx2(const std::uint32_t* start_registers, std::uint32_t factor,
                             std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_avx512bw(const std::uint32_t* start_registers, std::uint32_t factor,
                                 std::size_t chunks, std::uint32_t* registers);
bool add_shifted_starts_avx512_gfni(const std::uint32_t* start_registers, std::uint32_t factor,
                                    std::size_t chunks, std::uint32_t* registers);

// The zero scan's short-stride streams (Crc32ByteStreamSteps), for each
// class of processor, fed in sets side by side (x86/stream_planes.hpp).
// Every kernel keeps the registers in planes (plane j holds byte j of every
// register) and feeds a step of four bytes as reg' = F(reg xor word), F
// being multiplication by x^32 mod P, which is linear over GF(2); the loop
// and the exact test for a zero within a step are shared
// (x86/stream_planes.hpp).
// Byte planes by GFNI affine transforms (x86/byte_plane_steps*.cpp): at 512
// bits, needing AVX-512 F, BW, VL and VBMI with GFNI (and the 512-bit
// engine's features, whose target it shares); at 256, needing AVX2 and GFNI.
std::size_t byte_plane_steps_gfni(std::uint32_t* registers, const std::byte* const* data,
                                  std::size_t steps);
std::size_t byte_plane_steps_avx2_gfni(std::uint32_t* registers, const std::byte* const* data,
                                       std::size_t steps);
// Nibble planes by sixteen-entry look-ups (PSHUFB), where there is no GFNI
// (x86/nibble_plane_steps_*.cpp): needing AVX-512 F, BW and VL; AVX2;
// SSSE3.
std::size_t nibble_plane_steps_avx512bw(std::uint32_t* registers, const std::byte* const* data,
                                        std::size_t steps);
std::size_t nibble_plane_steps_avx2(std::uint32_t* registers, const std::byte* const* data,
                                    std::size_t steps);
std::size_t nibble_plane_steps_ssse3(std::uint32_t* registers, const std::byte* const* data,
                                     std::size_t steps);

// The short strides' blocks that may hold a zero register, by sums that
// need no start (x86/sum_terms.hpp): AVX2, and AVX-512 BW (with AVX2 for
// a group left over).
void maybe_zero_blocks_avx2(const std::uint16_t* starts, const std::byte* data, std::size_t groups,
                            std::uint32_t* out);
void maybe_zero_blocks_avx512bw(const std::uint16_t* starts, const std::byte* data,
                                std::size_t groups, std::uint32_t* out);

}  // namespace tailseek
