// The ARM64 processor check against the processor itself: each extension's
// instruction is run in a child process, and the check must say yes exactly
// where it runs without an illegal-instruction signal. A wrong bit would make
// an engine run where it cannot, or never run where it can, which the engine
// tests alone would only see as a skip.
#include "arm64/cpu_features.hpp"

#include <arm_acle.h>
#include <arm_neon.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace tailseek {
namespace {

volatile std::uint64_t g_probe_result;

__attribute__((target("+crc"))) void run_crc32() { g_probe_result = __crc32d(g_probe_result, 1); }

__attribute__((target("+crypto"))) void run_pmull() {
  g_probe_result = vgetq_lane_u64(vreinterpretq_u64_p128(vmull_p64(g_probe_result, 3)), 0);
}

// Whether `instruction` runs here: in a child, which an illegal instruction
// ends by SIGILL; any other end fails the test.
bool runs(void (*instruction)()) {
  const pid_t child = fork();
  if (child == 0) {
    instruction();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) return false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return true;
}

TEST(Arm64CpuFeatures, AgreeWithWhatTheProcessorRuns) {
  const bool crc32 = runs(run_crc32);
  const bool pmull = runs(run_pmull);
  const arm64::CpuFeatures& features = arm64::cpu_features();
  EXPECT_EQ(features.crc32, crc32);
  EXPECT_EQ(features.crc32_pmull, crc32 && pmull);
}

}  // namespace
}  // namespace tailseek
