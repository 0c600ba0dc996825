// The interchangeable engines behind Crc32State and Crc32Shift.
//
// Every engine computes the same functions: `update`, given the CRC-32 of
// some bytes and further bytes, gives the CRC-32 of both (zlib's crc32()
// convention); `multiply` gives products mod P of reflected polynomials. The fastest engine the processor and the operating
// system support is chosen once, on first use; the portable engine runs
// everywhere. Tests reach the others through `force_crc32_engine`, which the
// tool itself never calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tailseek {

using Crc32Update = std::uint32_t (*)(std::uint32_t checksum, const std::byte* data,
                                      std::size_t size);
using Crc32Multiply = std::uint32_t (*)(std::uint32_t a, std::uint32_t b);

struct Crc32Engine {
  std::string_view name;
  Crc32Update update;
  Crc32Multiply multiply;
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

// The x86-64 engines, in crc32_x86.cpp: carry-less multiplication folding 128
// bits at a time (PCLMULQDQ), 256 (VPCLMULQDQ with AVX2) and 512 (VPCLMULQDQ
// with AVX-512). On other processors they report themselves unsupported.
std::uint32_t crc32_update_pclmul(std::uint32_t checksum, const std::byte* data, std::size_t size);
std::uint32_t crc32_update_vpclmul_avx2(std::uint32_t checksum, const std::byte* data,
                                        std::size_t size);
std::uint32_t crc32_update_vpclmul_avx512(std::uint32_t checksum, const std::byte* data,
                                          std::size_t size);
std::uint32_t multiply_mod_p_pclmul(std::uint32_t a, std::uint32_t b);
bool pclmul_supported();
bool vpclmul_avx2_supported();
bool vpclmul_avx512_supported();

}  // namespace tailseek
