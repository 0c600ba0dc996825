#include "x86/cpu_features.hpp"

#include <cpuid.h>

#include <array>
#include <cstdint>

#include "engines.hpp"

namespace tailseek::x86 {
namespace {

// XCR0, the register in which the operating system says which register
// states it saves on a task switch (and so which registers a program may use).
std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return (std::uint64_t{high} << 32) | low;
}

bool bit(unsigned reg, unsigned n) { return ((reg >> n) & 1u) != 0; }

// The switch's names, each with the features it turns off.
struct Named {
  std::string_view name;
  std::array<bool CpuFeatures::*, 4> features;
};
constexpr Named kNames[] = {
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

// Feature `needs` prerequisite `needed`, in an order where every
// prerequisite is settled before what needs it, so one pass suffices.
struct Needs {
  bool CpuFeatures::*needs;
  bool CpuFeatures::*needed;
};
constexpr Needs kPrerequisites[] = {
    {&CpuFeatures::sse41, &CpuFeatures::ssse3},
    {&CpuFeatures::avx2, &CpuFeatures::sse41},
    {&CpuFeatures::vpclmulqdq, &CpuFeatures::avx2},
    {&CpuFeatures::vpclmulqdq, &CpuFeatures::pclmul},
    {&CpuFeatures::avx512f, &CpuFeatures::avx2},
    {&CpuFeatures::avx512bw, &CpuFeatures::avx512f},
    {&CpuFeatures::avx512vl, &CpuFeatures::avx512f},
    {&CpuFeatures::avx512vbmi, &CpuFeatures::avx512f},
};

}  // namespace

CpuFeatures detect_cpu_features() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  features.pclmul = bit(ecx, 1);
  features.ssse3 = bit(ecx, 9);
  features.sse41 = bit(ecx, 19);
  const bool osxsave = bit(ecx, 27);  // xgetbv may be used
  const bool avx = bit(ecx, 28);
  const std::uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  const bool ymm_state = avx && (xcr0 & 0x6) == 0x6;  // SSE and AVX state
  // and opmask, upper ZMM halves, ZMM16-31
  const bool zmm_state = ymm_state && (xcr0 & 0xE6) == 0xE6;
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  features.avx2 = ymm_state && bit(ebx, 5);
  features.vpclmulqdq = ymm_state && bit(ecx, 10);
  features.avx512f = zmm_state && bit(ebx, 16);
  features.avx512bw = zmm_state && bit(ebx, 30);
  features.avx512vl = zmm_state && bit(ebx, 31);
  features.avx512vbmi = zmm_state && bit(ecx, 1);
  features.gfni = bit(ecx, 8);
  return features;
}

CpuFeatures without_features(CpuFeatures features, std::string_view disabled) {
  for (const Named& named : kNames) {
    if (!names_cpu_feature(disabled, named.name)) continue;
    for (bool CpuFeatures::*feature : named.features) {
      if (feature != nullptr) features.*feature = false;
    }
  }
  for (const Needs& prerequisite : kPrerequisites) {
    if (!(features.*prerequisite.needed)) features.*prerequisite.needs = false;
  }
  return features;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features =
      without_features(detect_cpu_features(), disabled_cpu_features());
  return features;
}

}  // namespace tailseek::x86
