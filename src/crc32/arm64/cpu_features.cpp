#include "arm64/cpu_features.hpp"

#include <sys/auxv.h>

namespace tailseek {
namespace arm64 {
namespace {

CpuFeatures detect() {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  CpuFeatures features;
  features.crc32 = (hwcap & HWCAP_CRC32) != 0;
  features.crc32_pmull = features.crc32 && (hwcap & HWCAP_PMULL) != 0;
  return features;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace arm64
}  // namespace tailseek
