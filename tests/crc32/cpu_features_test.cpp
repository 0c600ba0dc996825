// The processor check against the compiler's own (libgcc's cpuid and XCR0
// reading, written apart from ours): a wrong bit would make an engine run
// where it cannot, or never run where it can, which the engine tests alone
// would only see as a skip. And the CPU-feature switch: which features each
// of its names turns off, with what needs them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

#include "engines.hpp"

#if defined(__x86_64__) && defined(__GNUC__)

#include "x86/cpu_features.hpp"

namespace tailseek {
namespace {

using x86::CpuFeatures;

TEST(CpuFeatures, EveryBitAgreesWithTheCompilersCheck) {
  __builtin_cpu_init();
  const CpuFeatures detected = x86::detect_cpu_features();
  EXPECT_EQ(detected.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(detected.sse41, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(detected.pclmul, __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(detected.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(detected.vpclmulqdq, __builtin_cpu_supports("vpclmulqdq") != 0);
  EXPECT_EQ(detected.avx512f, __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(detected.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(detected.avx512vl, __builtin_cpu_supports("avx512vl") != 0);
  EXPECT_EQ(detected.avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0);
  EXPECT_EQ(detected.gfni, __builtin_cpu_supports("gfni") != 0);
}

// Each engine of the table, and where it runs, from the features the
// compiler's check finds: an engine missing, or one whose predicate asks for
// too much or too little, shows here.
TEST(CpuFeatures, EachEngineRunsWhereTheCompilerFindsWhatItNeeds) {
  if (!disabled_cpu_features().empty()) GTEST_SKIP() << "TAILSEEK_DISABLE_CPU_FEATURES is set";
  __builtin_cpu_init();
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  const bool vpclmul_avx2 =
      pclmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  const bool vpclmul_avx512 = vpclmul_avx2 && __builtin_cpu_supports("avx512f") &&
                              __builtin_cpu_supports("avx512bw") &&
                              __builtin_cpu_supports("avx512vl");
  const bool avx512_gfni =
      vpclmul_avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  const bool avx2_gfni = vpclmul_avx2 && __builtin_cpu_supports("gfni");
  const std::map<std::string_view, bool> runs = {
      {"avx512_gfni", avx512_gfni}, {"vpclmul_avx512", vpclmul_avx512},
      {"avx2_gfni", avx2_gfni},     {"vpclmul_avx2", vpclmul_avx2},
      {"pclmul", pclmul},           {"portable", true},
  };
  std::set<std::string_view> seen;
  for (const auto& engine : crc32_engines()) {
    ASSERT_TRUE(runs.contains(engine.name)) << "an engine this test does not know: " << engine.name;
    EXPECT_EQ(engine.is_supported(), runs.at(engine.name)) << engine.name;
    seen.insert(engine.name);
  }
  for (const auto& [name, supported] : runs)
    EXPECT_TRUE(seen.contains(name)) << name << " is missing";
}

TEST(CpuFeatures, TheEnginesSeeWhatTheSwitchLeaves) {
  EXPECT_EQ(x86::cpu_features(),
            x86::without_features(x86::detect_cpu_features(), disabled_cpu_features()));
}

// Each row: the switch's value, and the features it leaves of all of them.
TEST(CpuFeatures, EachNameTurnsOffItsFeatureAndWhatNeedsIt) {
  constexpr CpuFeatures kAll = {true, true, true, true, true, true, true, true, true, true};
  const auto all_but = [&](auto... off) {
    CpuFeatures features = kAll;
    ((features.*off = false), ...);
    return features;
  };
  using F = CpuFeatures;
  const struct {
    std::string_view disabled;
    CpuFeatures left;
  } kRows[] = {
      {"", kAll},
      {"gfni", all_but(&F::gfni)},
      {"vpclmulqdq", all_but(&F::vpclmulqdq)},
      {"avx512", all_but(&F::avx512f, &F::avx512bw, &F::avx512vl, &F::avx512vbmi)},
      // GFNI's SSE form stays: the engines' own predicates ask for AVX2 or
      // AVX-512 beside it for the VEX and EVEX forms.
      {"avx2",
       all_but(&F::avx2, &F::vpclmulqdq, &F::avx512f, &F::avx512bw, &F::avx512vl, &F::avx512vbmi)},
      {"pclmul", all_but(&F::pclmul, &F::vpclmulqdq)},
      {"sse4.1", all_but(&F::sse41, &F::avx2, &F::vpclmulqdq, &F::avx512f, &F::avx512bw,
                         &F::avx512vl, &F::avx512vbmi)},
      {"ssse3", all_but(&F::ssse3, &F::sse41, &F::avx2, &F::vpclmulqdq, &F::avx512f, &F::avx512bw,
                        &F::avx512vl, &F::avx512vbmi)},
      {"avx512,avx2,pclmul", all_but(&F::pclmul, &F::avx2, &F::vpclmulqdq, &F::avx512f,
                                     &F::avx512bw, &F::avx512vl, &F::avx512vbmi)},
      {" gfni , vpclmulqdq", all_but(&F::gfni, &F::vpclmulqdq)},
      {"no-such-feature,,GFNI,avx,avx512f,sse4", kAll},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(x86::without_features(kAll, row.disabled), row.left) << '"' << row.disabled << '"';
  }
  // Nothing turns a missing feature on.
  EXPECT_EQ(x86::without_features(CpuFeatures{}, ""), CpuFeatures{});
}

}  // namespace
}  // namespace tailseek

#endif

namespace tailseek {
namespace {

TEST(CpuFeatureSwitch, NamesAreWholeItemsOfTheList) {
  EXPECT_TRUE(names_cpu_feature("avx2", "avx2"));
  EXPECT_TRUE(names_cpu_feature("avx512,avx2,pclmul", "avx2"));
  EXPECT_TRUE(names_cpu_feature("avx512,avx2,pclmul", "pclmul"));
  EXPECT_TRUE(names_cpu_feature(" avx512 ,\tavx2", "avx2"));
  EXPECT_TRUE(names_cpu_feature(",,avx2,", "avx2"));
  EXPECT_FALSE(names_cpu_feature("", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx2x,xavx2", "avx2"));
  EXPECT_FALSE(names_cpu_feature("AVX2", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx 2", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx512", "avx512f"));
}

}  // namespace
}  // namespace tailseek
