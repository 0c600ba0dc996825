#include "x86/cpu_features.hpp"

#include <cpuid.h>

#include <cstdint>

#include "engines.hpp"

namespace tailseek {
namespace x86 {
namespace {

// XCR0, the register in which the operating system says which register
// states it saves on a task switch (and so which registers a program may use).
std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return (std::uint64_t{high} << 32) | low;
}

CpuFeatures detect() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  const bool pclmul = ecx & (1u << 1);
  const bool sse41 = ecx & (1u << 19);
  const bool osxsave = ecx & (1u << 27);  // xgetbv may be used
  const bool avx = ecx & (1u << 28);
  features.pclmul = pclmul && sse41;
  if (!features.pclmul || !osxsave || !avx) return features;

  const std::uint64_t xcr0 = read_xcr0();
  const bool ymm_state = (xcr0 & 0x6) == 0x6;    // SSE and AVX state
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;  // and opmask, upper ZMM halves, ZMM16-31
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool avx2 = ebx & (1u << 5);
  const bool avx512f = ebx & (1u << 16);
  const bool avx512bw = ebx & (1u << 30);
  const bool avx512vl = ebx & (1u << 31);
  const bool avx512vbmi = ecx & (1u << 1);
  const bool gfni = ecx & (1u << 8);
  const bool vpclmul = ecx & (1u << 10);
  features.avx2_vpclmul = ymm_state && avx2 && vpclmul;
  features.avx512_vpclmul = features.avx2_vpclmul && zmm_state && avx512f && avx512bw && avx512vl;
  features.avx512_gfni = features.avx512_vpclmul && avx512vbmi && gfni;
  return features;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace x86

bool pclmul_supported() { return x86::cpu_features().pclmul; }
bool vpclmul_avx2_supported() { return x86::cpu_features().avx2_vpclmul; }
bool vpclmul_avx512_supported() { return x86::cpu_features().avx512_vpclmul; }
bool avx512_gfni_supported() { return x86::cpu_features().avx512_gfni; }

}  // namespace tailseek
