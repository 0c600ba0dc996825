// The processor check against the compiler's own (libgcc's cpuid and XCR0
// reading, written apart from ours): a wrong bit would make an engine run
// where it cannot, or never run where it can, which the engine tests alone
// would only see as a skip. And the CPU-feature switch: which features each
// of its names turns off, with what needs them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string_view>

#include "engines.hpp"

#if defined(__x86_64__) && defined(__GNUC__)

#include "x86/cpu_features.hpp"
#include "x86/kernels.hpp"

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
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
                      __builtin_cpu_supports("ssse3");
  const bool avx2_pclmul = pclmul && __builtin_cpu_supports("avx2");
  const bool avx512_pclmul = avx2_pclmul && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl");
  const bool vpclmul_avx2 = avx2_pclmul && __builtin_cpu_supports("vpclmulqdq");
  const bool avx2_gfni = vpclmul_avx2 && __builtin_cpu_supports("gfni");
  const bool vpclmul_avx512 = vpclmul_avx2 && avx512_pclmul;
  const bool avx512_gfni =
      vpclmul_avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  const std::map<std::string_view, bool> runs = {
      {"avx512_gfni", avx512_gfni},
      {"vpclmul_avx512", vpclmul_avx512},
      {"avx2_gfni", avx2_gfni},
      {"vpclmul_avx2", vpclmul_avx2},
      {"avx512_pclmul", avx512_pclmul},
      {"avx2_pclmul", avx2_pclmul},
      {"pclmul", pclmul},
      {"portable", true},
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

using F = CpuFeatures;
constexpr struct {
  bool CpuFeatures::*feature;
  std::string_view name;
} kEveryFeature[] = {
    {&F::ssse3, "ssse3"},       {&F::sse41, "sse4.1"},          {&F::pclmul, "pclmul"},
    {&F::avx2, "avx2"},         {&F::vpclmulqdq, "vpclmulqdq"}, {&F::avx512f, "avx512f"},
    {&F::avx512bw, "avx512bw"}, {&F::avx512vl, "avx512vl"},     {&F::avx512vbmi, "avx512vbmi"},
    {&F::gfni, "gfni"},
};

constexpr CpuFeatures with(CpuFeatures features, auto... on) {
  ((features.*on = true), ...);
  return features;
}

constexpr CpuFeatures kSse = {.ssse3 = true, .sse41 = true};
constexpr CpuFeatures kPclmul = {.ssse3 = true, .sse41 = true, .pclmul = true};
constexpr CpuFeatures kAvx2 = {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true};
constexpr CpuFeatures kAvx512 = {.ssse3 = true,
                                 .sse41 = true,
                                 .pclmul = true,
                                 .avx2 = true,
                                 .avx512f = true,
                                 .avx512bw = true,
                                 .avx512vl = true};

// What each x86-64 kernel needs, read off the target on its definition.
template <class Kernel>
struct Needing {
  Kernel kernel;
  CpuFeatures needs;
};
constexpr CpuFeatures kPclmulTarget = {.sse41 = true, .pclmul = true};
constexpr CpuFeatures kAvx2PclmulTarget = with(kPclmulTarget, &F::avx2);
constexpr CpuFeatures kAvx2Target = with(kAvx2PclmulTarget, &F::vpclmulqdq);
constexpr CpuFeatures kAvx512PclmulTarget =
    with(kAvx2PclmulTarget, &F::avx512f, &F::avx512bw, &F::avx512vl);
constexpr CpuFeatures kAvx512Target = with(kAvx2Target, &F::avx512f, &F::avx512bw, &F::avx512vl);
constexpr CpuFeatures kGfniTarget = with(kAvx512Target, &F::avx512vbmi, &F::gfni);
constexpr CpuFeatures kAvx2GfniTarget = with(kAvx2Target, &F::gfni);
const Needing<Crc32Update> kUpdates[] = {
    {crc32_update_clmul128, kPclmulTarget},
    {crc32_update_clmul256, kAvx2Target},
    {crc32_update_clmul512, kAvx512Target},
};
const Needing<Crc32Multiply> kMultiplies[] = {{multiply_mod_p_clmul128, kPclmulTarget}};
const Needing<Crc32ChunkEndRegisters> kChunkEnds[] = {
    {chunk_end_registers_clmul128, kPclmulTarget},  {chunk_end_registers_clmul256, kAvx2Target},
    {chunk_end_registers_gfni256, kAvx2GfniTarget}, {chunk_end_registers_clmul512, kAvx512Target},
    {chunk_end_registers_gfni512, kGfniTarget},
};
const Needing<Crc32AddShiftedStarts> kShiftedStarts[] = {
    {add_shifted_starts_nibbles128, kPclmulTarget},
    {add_shifted_starts_nibbles256, kAvx2PclmulTarget},
    {add_shifted_starts_nibbles512, kAvx512PclmulTarget},
    {add_shifted_starts_gfni256, kAvx2GfniTarget},
    {add_shifted_starts_gfni512, kGfniTarget},
};
const Needing<Crc32ByteStreamSteps> kByteStreamKernels[] = {
    {byte_stream_steps_gfni512, kGfniTarget},
    {byte_stream_steps_gfni256, {.avx2 = true, .gfni = true}},
    {byte_stream_steps_nibbles512,
     {.avx2 = true, .avx512f = true, .avx512bw = true, .avx512vl = true}},
    {byte_stream_steps_nibbles256, {.avx2 = true}},
    {byte_stream_steps_nibbles128, {.ssse3 = true}},
};

// Fails unless `kernel` (null: the portable path) needs nothing that
// `features` lack.
template <class Kernel, std::size_t kCount>
void expect_runs_on(Kernel kernel, const Needing<Kernel> (&table)[kCount],
                    const CpuFeatures& features) {
  if (kernel == nullptr) return;
  for (const Needing<Kernel>& known : table) {
    if (known.kernel != kernel) continue;
    for (const auto& [feature, name] : kEveryFeature) {
      EXPECT_TRUE(features.*feature || !(known.needs.*feature)) << "a kernel needs " << name;
    }
    return;
  }
  ADD_FAILURE() << "a kernel this test does not know";
}

// The engine each class of processor gets (the first row whose predicate
// holds), for the classes this one is not, and that every kernel of its row
// runs there: a predicate asking for a wrong feature, or a row pointing at
// a kernel its processors lack, shows here wherever the test runs. The
// rows' predicates are the ones tested: same names, same order, same answer
// here.
TEST(CpuFeatures, EachClassOfProcessorGetsAnEngineItRuns) {
  const std::span<const Crc32Engine> rows = architecture_crc32_engines();
  const std::span<const x86::EnginePredicate> predicates = x86::engine_predicates();
  ASSERT_EQ(rows.size(), predicates.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, predicates[i].name);
    EXPECT_EQ(rows[i].is_supported(), predicates[i].runs_on(x86::cpu_features())) << rows[i].name;
  }
  const struct {
    std::string_view processor;
    CpuFeatures features;
    std::string_view engine;
  } kRows[] = {
      {"AMD Zen 4 and 5, Intel Ice Lake server on",
       with(kAvx512, &F::vpclmulqdq, &F::avx512vbmi, &F::gfni), "avx512_gfni"},
      {"AVX-512 and VPCLMULQDQ without GFNI", with(kAvx512, &F::vpclmulqdq, &F::avx512vbmi),
       "vpclmul_avx512"},
      {"AVX-512 and VPCLMULQDQ with GFNI but no VBMI", with(kAvx512, &F::vpclmulqdq, &F::gfni),
       "vpclmul_avx512"},
      {"Intel Core 12th generation on", with(kAvx2, &F::vpclmulqdq, &F::gfni), "avx2_gfni"},
      {"AMD Zen 3", with(kAvx2, &F::vpclmulqdq), "vpclmul_avx2"},
      {"Intel Skylake-SP, Cascade Lake", kAvx512, "avx512_pclmul"},
      {"AVX-512 with GFNI, no VPCLMULQDQ", with(kAvx512, &F::gfni), "avx512_pclmul"},
      {"Intel Haswell to Comet Lake, AMD Zen 1 and 2", kAvx2, "avx2_pclmul"},
      {"AVX2 with GFNI, no VPCLMULQDQ", with(kAvx2, &F::gfni), "avx2_pclmul"},
      {"Intel Westmere to Ivy Bridge", kPclmul, "pclmul"},
      {"Intel Tremont: GFNI without AVX", with(kPclmul, &F::gfni), "pclmul"},
      {"Intel Penryn", kSse, "portable"},
      {"none", CpuFeatures{}, "portable"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.processor);
    std::size_t chosen = 0;
    while (chosen < rows.size() && !predicates[chosen].runs_on(row.features)) ++chosen;
    if (chosen == rows.size()) {
      EXPECT_EQ("portable", row.engine);
      continue;
    }
    const Crc32Engine& engine = rows[chosen];
    EXPECT_EQ(engine.name, row.engine);
    expect_runs_on(engine.update, kUpdates, row.features);
    expect_runs_on(engine.multiply, kMultiplies, row.features);
    expect_runs_on(engine.chunk_end_registers, kChunkEnds, row.features);
    expect_runs_on(engine.add_shifted_starts, kShiftedStarts, row.features);
    expect_runs_on(engine.byte_stream_steps, kByteStreamKernels, row.features);
  }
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
