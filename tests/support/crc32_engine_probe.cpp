// Which CRC-32 engine the library picks on this machine, in this
// environment (the CPU-feature switch included, where it is built in): the
// end-to-end tests check each engine level with it, and the test stages end
// with its summary, so a reader of the log knows what ran and what did not.
//
//   crc32_engine_probe              the engine the program would run
//   crc32_engine_probe runs NAME    exit status 0 if this machine can run
//                                   engine NAME, 1 if not, 3 if there is no
//                                   engine of that name
//   crc32_engine_probe --summary    one line: the engines this machine
//                                   runs, and those it cannot
//   crc32_engine_probe --levels     the build's engine levels (ENGINE:FEATURES,
//                                   see tests/cli/engine_level.cpp), one a line
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "engines.hpp"

namespace {

using tailseek::crc32_engines;

std::string names(bool supported) {
  std::string list;
  for (const auto& engine : crc32_engines()) {
    if (engine.is_supported() != supported) continue;
    if (!list.empty()) list += ", ";
    list += engine.name;
  }
  return list.empty() ? "none" : list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 1) {
    const std::string_view name = tailseek::active_crc32_engine().name;
    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
    return 0;
  }
  if (argc == 3 && mode == "runs") {
    const std::string_view name = argv[2];
    for (const auto& engine : crc32_engines()) {
      if (engine.name == name) return tailseek::force_crc32_engine(name) ? 0 : 1;
    }
    return 3;
  }
  if (argc == 2 && mode == "--summary") {
    std::printf("CRC-32 engines run on this processor: %s; it cannot run (not tested here): %s\n",
                names(true).c_str(), names(false).c_str());
    return 0;
  }
  if (argc == 2 && mode == "--levels") {
    std::istringstream levels(TAILSEEK_CRC32_ENGINE_LEVELS);
    for (std::string level; levels >> level;) std::printf("%s\n", level.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: crc32_engine_probe [runs NAME | --summary | --levels]\n");
  return 2;
}
