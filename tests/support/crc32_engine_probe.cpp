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
//   crc32_engine_probe --path STRIDE SIZE
//                                   the way the zero scan takes one piece of
//                                   SIZE bytes at STRIDE (both decimal) on
//                                   the engine it would run, as the scan
//                                   decides it (zero_scan_paths.hpp)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "engines.hpp"
#include "zero_scan_paths.hpp"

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

const char* way_name(tailseek::ShortStrideWay way) {
  switch (way) {
    case tailseek::ShortStrideWay::kBlockSums:
      return "the blocks' sums (maybe_zero_blocks)";
    case tailseek::ShortStrideWay::kPlaneStreams:
      return "32 streams in planes (byte_stream_steps)";
    case tailseek::ShortStrideWay::kTableStreams:
      return "6 table-driven streams";
    case tailseek::ShortStrideWay::kOneStream:
      return "one table-driven stream";
  }
  return "?";
}

void print_path(std::uint64_t stride, std::size_t size) {
  using namespace tailseek;
  const Crc32Engine& engine = active_crc32_engine();
  std::printf("%.*s, stride %llu, %zu bytes: ", static_cast<int>(engine.name.size()),
              engine.name.data(), static_cast<unsigned long long>(stride), size);
  if (stride >= engine.chunk_ends_from) {
    std::printf(
        stride <= kStreamedStrideLimit
            ? "chunk ends, 8 streams side by side (chunk_end_registers, add_shifted_starts)\n"
            : "chunk ends, the engine's update one chunk after another\n");
    return;
  }
  const ShortStrideWay way = short_stride_way(engine, size);
  std::printf("%s", way_name(way));
  if (way == ShortStrideWay::kBlockSums) {
    constexpr std::size_t kGroup = kSumBlocks * kSumBlockBytes;
    // As walk_passing_blocks takes them: 32 at a time on the engine's
    // plane streams where it has them, the rest by the table streams.
    std::printf(" over %zu groups of %zu bytes, passing blocks by %s", size / kGroup, kGroup,
                way_name(engine.byte_stream_steps != nullptr ? ShortStrideWay::kPlaneStreams
                                                             : ShortStrideWay::kTableStreams));
    if (size % kGroup != 0) {
      std::printf("; then %zu bytes by %s", size % kGroup,
                  way_name(stream_way(engine, size % kGroup)));
    }
  }
  std::printf("\n");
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
  if (argc == 4 && mode == "--path") {
    print_path(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: crc32_engine_probe [runs NAME | --summary | --levels | --path STRIDE SIZE]\n");
  return 2;
}
