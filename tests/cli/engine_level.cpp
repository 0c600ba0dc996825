// The end-to-end table at one CRC-32 engine level. Where the CPU-feature
// switch is built in, CTest runs the table once more per engine below the
// fastest (tests/CMakeLists.txt), with TAILSEEK_ENGINE_LEVEL set to
// "ENGINE:FEATURES": each row first sets TAILSEEK_DISABLE_CPU_FEATURES to
// FEATURES for every child, and asks the engine probe (built with the same
// library) which engine the program then runs. ENGINE: the row runs.
// Another one, this processor lacking what ENGINE needs: the row is
// skipped, saying so. Another one though the processor runs ENGINE, or no
// engine of that name: the switch or the engine table is wrong, and the
// row fails.
#include "engine_level.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace tailseek::testing {
namespace {

constexpr const char* kSwitch = "TAILSEEK_DISABLE_CPU_FEATURES";

// The probe built with the program under test: TAILSEEK_ENGINE_PROBE from the
// environment, run with TAILSEEK_LAUNCHER's words before it as the program is
// (an emulator, for a program of another processor), or the probe built with
// these tests.
ChildOutcome probe(const std::vector<std::string>& args) {
  ChildRequest request;
  const char* other = std::getenv("TAILSEEK_ENGINE_PROBE");
  if (other != nullptr && *other != '\0') {
    request.argv = launcher_words();
    request.argv.push_back(other);
  } else {
    request.argv.push_back(TAILSEEK_ENGINE_PROBE);
  }
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  if (request.argv.front().find('/') == std::string::npos) {
    request.argv.front() = find_in_path(request.argv.front()).value_or(request.argv.front());
  }
  request.cwd = ".";
  return run_child(request, std::chrono::seconds(10));
}

// What the level comes to on this machine, worked out once per process.
struct Verdict {
  enum { kNoLevel, kRuns, kCannotRun, kWrongSwitch } kind = kNoLevel;
  std::string reason;
};

Verdict engine_level_verdict() {
  const char* level = std::getenv("TAILSEEK_ENGINE_LEVEL");
  if (level == nullptr) return {};
  const std::string spec = level;
  const std::size_t colon = spec.find(':');
  if (colon == std::string::npos) {
    return {Verdict::kWrongSwitch, "TAILSEEK_ENGINE_LEVEL is ENGINE:FEATURES, not " + spec};
  }
  const std::string engine = spec.substr(0, colon);
  const std::string features = spec.substr(colon + 1);
  const std::string setting = std::string(kSwitch) + "=" + features;

  if (::setenv(kSwitch, features.c_str(), 1) != 0) return {Verdict::kWrongSwitch, "setenv failed"};
  const ChildOutcome chosen = probe({});
  if (chosen.status != 0) {
    return {Verdict::kWrongSwitch, "the engine probe failed: " + chosen.start_error + chosen.err};
  }
  const std::string name = chosen.out.substr(0, chosen.out.find('\n'));
  if (name == engine) return {Verdict::kRuns, ""};
  // Whether this processor runs the engine at all, the switch unset.
  ::unsetenv(kSwitch);
  const ChildOutcome runs = probe({"runs", engine});
  if (::setenv(kSwitch, features.c_str(), 1) != 0) return {Verdict::kWrongSwitch, "setenv failed"};
  if (runs.status == 1) {
    return {Verdict::kCannotRun, "engine level " + engine + ": this processor cannot run it (" +
                                     setting + " leaves " + name + ")"};
  }
  if (runs.status == 0) {
    return {Verdict::kWrongSwitch, setting + " leaves the program on " + name + ", not " + engine +
                                       ", which this processor runs"};
  }
  return {Verdict::kWrongSwitch, "the engine probe knows no engine " + engine + " (status " +
                                     std::to_string(runs.status) + runs.start_error + ")"};
}

}  // namespace

void check_engine_level() {
  static const Verdict verdict = engine_level_verdict();
  if (verdict.kind == Verdict::kCannotRun) GTEST_SKIP() << verdict.reason;
  if (verdict.kind == Verdict::kWrongSwitch) FAIL() << verdict.reason;
}

}  // namespace tailseek::testing
