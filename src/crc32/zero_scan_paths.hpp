// Private to the zero scan: where its ways part.
#pragma once

#include <cstdint>

namespace tailseek {

// Strides below this go through the streams that read the register every
// 4 bytes (whatever the stride: 7 GB/s in byte planes with GFNI, 4 GB/s
// table-driven), the rest through the engine chunk by chunk.
inline constexpr std::uint64_t kShortStrideLimit = 64;
// Strides up to this go through the engine as eight streams side by side
// (20-29 GB/s from 64 to 512 bytes); longer chunks keep the engine near its
// full speed one after another (34 GB/s at 768 bytes, 55 at 2 KiB, against
// 25 at 512). Measured on an AMD EPYC (Zen 4, AVX-512) with GCC 12.
inline constexpr std::uint64_t kStreamedStrideLimit = 512;

}  // namespace tailseek
