/*
 * Finds which ARM64 extensions may be used: reads the kernel's capability bits, clears those named
 * by the switch, and keeps the result for the rest of the run.
 */
#include "arm64/cpu_features.hpp"

#include <sys/auxv.h>

#include "engines.hpp"

namespace tailseek::arm64 {
namespace {

// The switch's names, each with the feature it turns off.
struct Named {
  std::string_view name;
  // A pointer to member lets one loop clear whichever flag a name selects; a new feature needs a
  // row in kNames to be switchable.
  bool CpuFeatures::*feature;
};
constexpr Named kNames[] = {
    {"crc32", &CpuFeatures::crc32},
    {"pmull", &CpuFeatures::pmull},
    {"sha3", &CpuFeatures::sha3},
};

}  // namespace

CpuFeatures detect_cpu_features() {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  CpuFeatures features;
  features.crc32 = (hwcap & HWCAP_CRC32) != 0;
  features.pmull = (hwcap & HWCAP_PMULL) != 0;
  features.sha3 = (hwcap & HWCAP_SHA3) != 0;
  return features;
}

CpuFeatures without_features(CpuFeatures features, std::string_view disabled) {
  for (const Named& named : kNames) {
    if (names_cpu_feature(disabled, named.name)) features.*named.feature = false;
  }
  return features;
}

const CpuFeatures& cpu_features() {
  // The first caller initialises this while concurrent callers wait; the switch is not consulted
  // again afterwards.
  static const CpuFeatures features =
      without_features(detect_cpu_features(), disabled_cpu_features());
  return features;
}

}  // namespace tailseek::arm64
