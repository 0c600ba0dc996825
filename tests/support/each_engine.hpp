// Running a test once for every CRC engine built in: each engine is forced
// for its test (skipped where this machine cannot run it), and whichever
// engine was active before comes back afterwards, so a later test never
// silently runs on another one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engines.hpp"

namespace tailseek::testing {

// Puts back, when it goes, the engine that was active when it came.
class ActiveEngineGuard {
 public:
  ActiveEngineGuard() : previous_(active_crc32_engine().name) {}
  ActiveEngineGuard(const ActiveEngineGuard&) = delete;
  ActiveEngineGuard& operator=(const ActiveEngineGuard&) = delete;
  ~ActiveEngineGuard() { force_crc32_engine(previous_); }

 private:
  std::string_view previous_;  // the engine table's own name: lives as long as the program
};

// Derive a fixture per test file and instantiate it with
// ::testing::ValuesIn(engine_names()) and engine_test_name.
class EachEngine : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    if (!force_crc32_engine(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }

 private:
  ActiveEngineGuard guard_;
};

inline std::vector<std::string_view> engine_names() {
  std::vector<std::string_view> names;
  for (const auto& engine : crc32_engines()) names.push_back(engine.name);
  return names;
}

inline std::string engine_test_name(const ::testing::TestParamInfo<std::string_view>& info) {
  return std::string(info.param);
}

}  // namespace tailseek::testing
