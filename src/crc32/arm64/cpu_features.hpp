// The ARM64 extensions the engines use, each on its own. Linux tells user
// programs through the auxiliary vector (AT_HWCAP), which says what the
// processor has and the kernel lets them use. Each engine's predicate
// (arm64/engines.cpp) combines the ones it needs.
#pragma once

#include <string_view>

namespace tailseek::arm64 {

struct CpuFeatures {
  bool crc32 = false;  // CRC32B/H/W/X (the CRC extension)
  bool pmull = false;  // PMULL/PMULL2 on 64-bit lanes (the crypto extension's)
  // Not used by any kernel: it marks the cores that fold with PMULL at least
  // as fast as the CRC32 instructions go (arm64/update.cpp).
  bool sha3 = false;
  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

// What the processor and the kernel offer, asked now.
CpuFeatures detect_cpu_features();

// `features` without those the comma-separated `disabled` names (crc32,
// pmull, sha3; others ignored). None needs another: what needs them is the
// engines, whose predicates ask for the ones they use.
CpuFeatures without_features(CpuFeatures features, std::string_view disabled);

// Detected once, on first use, less what the CPU-feature switch turns off.
const CpuFeatures& cpu_features();

}  // namespace tailseek::arm64
