// The processor check against the compiler's own (libgcc's cpuid and XCR0
// reading, written apart from ours): a wrong bit would make an engine run
// where it cannot, or never run where it can, which the engine tests alone
// would only see as a skip.
#include <gtest/gtest.h>

#if defined(__x86_64__) && defined(__GNUC__)

#include "x86/cpu_features.hpp"

namespace tailseek {
namespace {

TEST(CpuFeatures, AgreeWithTheCompilersCheck) {
  __builtin_cpu_init();
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  const bool avx2_vpclmul =
      pclmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  const bool avx512_vpclmul = avx2_vpclmul && __builtin_cpu_supports("avx512f") &&
                              __builtin_cpu_supports("avx512bw") &&
                              __builtin_cpu_supports("avx512vl");
  const bool avx512_gfni =
      avx512_vpclmul && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  const x86::CpuFeatures& features = x86::cpu_features();
  EXPECT_EQ(features.pclmul, pclmul);
  EXPECT_EQ(features.avx2_vpclmul, avx2_vpclmul);
  EXPECT_EQ(features.avx512_vpclmul, avx512_vpclmul);
  EXPECT_EQ(features.avx512_gfni, avx512_gfni);
}

}  // namespace
}  // namespace tailseek

#endif
