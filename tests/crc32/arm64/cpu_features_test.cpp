// The ARM64 processor check against the processor itself: each extension's
// instruction is run in a child process, and the check must say yes exactly
// where it runs without an illegal-instruction signal. A wrong bit would make
// an engine run where it cannot, or never run where it can, which the engine
// tests alone would only see as a skip. And the CPU-feature switch: which
// features each of its names turns off.
#include "arm64/cpu_features.hpp"

#include <arm_acle.h>
#include <arm_neon.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "engines.hpp"

namespace tailseek {
namespace {

using arm64::CpuFeatures;

volatile std::uint64_t g_probe_result;

__attribute__((target("+crc"))) void run_crc32() { g_probe_result = __crc32d(g_probe_result, 1); }

__attribute__((target("+crypto"))) void run_pmull() {
  g_probe_result = vgetq_lane_u64(vreinterpretq_u64_p128(vmull_p64(g_probe_result, 3)), 0);
}

// EOR3 v0.16b, v0.16b, v0.16b, v0.16b, by its encoding: GCC 12 declares the
// SHA3 intrinsics only for Armv8.2 targets.
void run_sha3() { asm volatile(".inst 0xce000000" ::: "v0"); }

// Whether `instruction` runs here: in a child, which an illegal instruction
// ends by SIGILL (leaving no core file); any other end fails the test.
bool runs(void (*instruction)()) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    instruction();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) return false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return true;
}

TEST(Arm64CpuFeatures, EveryBitAgreesWithWhatTheProcessorRuns) {
  const CpuFeatures detected = arm64::detect_cpu_features();
  EXPECT_EQ(detected.crc32, runs(run_crc32));
  EXPECT_EQ(detected.pmull, runs(run_pmull));
  EXPECT_EQ(detected.sha3, runs(run_sha3));
}

// Each engine of the table, and where it runs, from the instructions the
// processor runs: an engine missing, or one whose predicate asks for too
// much or too little, shows here.
TEST(Arm64CpuFeatures, EachEngineRunsWhereTheProcessorRunsWhatItNeeds) {
  if (!disabled_cpu_features().empty()) GTEST_SKIP() << "TAILSEEK_DISABLE_CPU_FEATURES is set";
  const bool crc32 = runs(run_crc32);
  const bool pmull = runs(run_pmull);
  const bool sha3 = runs(run_sha3);
  const std::map<std::string_view, bool> expected = {
      {"arm64_pmull_fold", crc32 && pmull && sha3},
      {"arm64_crc32_pmull", crc32 && pmull},
      {"arm64_crc32", crc32},
      {"portable", true},
  };
  std::set<std::string_view> seen;
  for (const auto& engine : crc32_engines()) {
    ASSERT_TRUE(expected.contains(engine.name))
        << "an engine this test does not know: " << engine.name;
    EXPECT_EQ(engine.is_supported(), expected.at(engine.name)) << engine.name;
    seen.insert(engine.name);
  }
  for (const auto& [name, supported] : expected) {
    EXPECT_TRUE(seen.contains(name)) << name << " is missing";
  }
}

TEST(Arm64CpuFeatures, TheEnginesSeeWhatTheSwitchLeaves) {
  EXPECT_EQ(arm64::cpu_features(),
            arm64::without_features(arm64::detect_cpu_features(), disabled_cpu_features()));
}

// Each row: the switch's value, and the features it leaves of all of them.
TEST(Arm64CpuFeatures, EachNameTurnsOffItsFeature) {
  constexpr CpuFeatures kAll = {.crc32 = true, .pmull = true, .sha3 = true};
  const struct {
    std::string_view disabled;
    CpuFeatures left;
  } kRows[] = {
      {"", kAll},
      {"crc32", {.crc32 = false, .pmull = true, .sha3 = true}},
      {"pmull", {.crc32 = true, .pmull = false, .sha3 = true}},
      {"sha3", {.crc32 = true, .pmull = true, .sha3 = false}},
      {"crc32,pmull", {.crc32 = false, .pmull = false, .sha3 = true}},
      {" sha3 ,\tcrc32,pmull", {}},
      // The x86 names, near misses and other extensions' names change nothing.
      {"avx512,avx2,pclmul,CRC32,crc,pmull2,aes,crypto,sha512,sha", kAll},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(arm64::without_features(kAll, row.disabled), row.left) << '"' << row.disabled << '"';
  }
  // Nothing turns a missing feature on.
  EXPECT_EQ(arm64::without_features(CpuFeatures{}, ""), CpuFeatures{});
}

}  // namespace
}  // namespace tailseek
