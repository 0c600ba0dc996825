// Which of the ARM64 engines this processor runs. Linux tells user programs
// through the auxiliary vector (AT_HWCAP), which says what the processor has
// and the kernel lets them use.
#pragma once

namespace tailseek::arm64 {

struct CpuFeatures {
  // CRC32B/H/W/X: every ARM64 engine.
  bool crc32 = false;
  // And PMULL (64-bit carry-less multiplication): the faster one.
  bool crc32_pmull = false;
};

// Asked once, on first use.
const CpuFeatures& cpu_features();

}  // namespace tailseek::arm64
