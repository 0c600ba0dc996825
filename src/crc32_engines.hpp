// The interchangeable engines behind Crc32State::feed.
//
// Every engine computes the same function: given the CRC-32 of some bytes and
// further bytes, the CRC-32 of both (zlib's crc32() convention). The fastest
// one the processor and the operating system support is chosen once, on first
// use; the portable engine runs everywhere. Tests reach the others through
// `force_crc32_engine`, which the tool itself never calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tailseek {

using Crc32Update = std::uint32_t (*)(std::uint32_t checksum, const std::byte* data,
                                      std::size_t size);

struct Crc32Engine {
  std::string_view name;
  Crc32Update update;
  bool (*is_supported)();  // by this processor, with the system's consent
};

// Every engine built in, fastest first; the last is the portable one.
std::span<const Crc32Engine> crc32_engines();

// The engine Crc32State::feed uses now.
const Crc32Engine& active_crc32_engine();

// Test-only: make `name` the active engine. Returns false, changing nothing,
// when there is no such engine or this machine cannot run it.
bool force_crc32_engine(std::string_view name);

// Carry-less multiplication of two reflected polynomials, reduced mod P.
std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b);

// The portable engine: slicing by 8 bytes with tables built at compile time.
std::uint32_t crc32_update_portable(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size);

}  // namespace tailseek
