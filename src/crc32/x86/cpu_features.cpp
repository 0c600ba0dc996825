#include "x86/cpu_features.hpp"

#include <cpuid.h>

#include <array>
#include <cstdint>

#include "engines.hpp"

namespace tailseek::x86 {
namespace {

// XCR0, the register in which the operating system says which register
// states it saves on a task switch (and so which registers a program may
// use). XGETBV faults unless CPUID leaf 1 reports OSXSAVE.
std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return (std::uint64_t{high} << 32) | low;
}

// The switch's names, each with the features it turns off.
struct SwitchName {
  std::string_view name;
  std::array<bool CpuFeatures::*, 4> features;
};
constexpr SwitchName kSwitchNames[] = {
    {"ssse3", {&CpuFeatures::ssse3}},
    {"sse4.1", {&CpuFeatures::sse41}},
    {"pclmul", {&CpuFeatures::pclmul}},
    {"avx2", {&CpuFeatures::avx2}},
    {"vpclmulqdq", {&CpuFeatures::vpclmulqdq}},
    {"avx512",
     {&CpuFeatures::avx512f, &CpuFeatures::avx512bw, &CpuFeatures::avx512vl,
      &CpuFeatures::avx512vbmi}},
    {"gfni", {&CpuFeatures::gfni}},
};

}  // namespace

CpuidRegisters read_cpuid_registers() {
  CpuidRegisters registers;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  registers.max_leaf = __get_cpuid_max(0, nullptr);
  if (registers.max_leaf < 1) return registers;
  __cpuid(1, eax, ebx, ecx, edx);
  registers.leaf1_ecx = ecx;
  if ((ecx & kLeaf1Osxsave) != 0) registers.xcr0 = read_xcr0();
  if (registers.max_leaf < 7) return registers;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  registers.leaf7_ebx = ebx;
  registers.leaf7_ecx = ecx;
  return registers;
}

CpuFeatures without_features(CpuFeatures features, std::string_view disabled) {
  for (const SwitchName& named : kSwitchNames) {
    if (!names_cpu_feature(disabled, named.name)) continue;
    for (bool CpuFeatures::*feature : named.features) {
      if (feature != nullptr) features.*feature = false;
    }
  }
  return without_unmet_prerequisites(features);
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features =
      without_features(detect_cpu_features(), disabled_cpu_features());
  return features;
}

}  // namespace tailseek::x86
