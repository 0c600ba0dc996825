// The short-stride kernels side by side: each engine's Crc32ByteStreamSteps
// over 1 MiB in cache (kByteStreams streams of 32 KiB less 16 bytes, as the scan
// splits a 1 MiB piece) and its Crc32MaybeZeroBlocks over the same bytes as
// 4096 blocks, each named by the first engine that has it; and the scan
// itself at chunk 1 over the same bytes on each engine, the portable one
// showing the table-driven streams; and the scan at chunk 1 over the same
// random bytes crafted against its filters (crafted_inputs.hpp: every
// block passing the sums, the register below 2^24 at every window, a match
// every 8 bytes) and over zero bytes, to set each beside the random bytes. Compare ratios from
// one run:
//   tailseek_bench --benchmark_filter='byte_stream|maybe_zero|short_stride'
//     --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crafted_inputs.hpp"
#include "engines.hpp"
#include "tailseek/crc32.hpp"
#include "tailseek/zero_scan.hpp"

namespace tailseek {
namespace {

constexpr std::size_t kBytes = std::size_t{1} << 20;
constexpr std::size_t kStretch = kBytes / kByteStreams - 16;

const std::vector<std::byte>& random_bytes() {
  static const std::vector<std::byte> bytes = [] {
    std::vector<std::byte> v(kBytes);
    std::mt19937_64 rng(3);
    for (std::size_t k = 0; k < v.size(); k += 8) {
      const std::uint64_t word = rng();
      std::memcpy(v.data() + k, &word, sizeof word);
    }
    return v;
  }();
  return bytes;
}

void BM_byte_stream_steps(benchmark::State& state, Crc32ByteStreamSteps kernel) {
  const auto& bytes = random_bytes();
  std::array<const std::byte*, kByteStreams> data{};
  for (std::size_t s = 0; s < kByteStreams; ++s) data[s] = bytes.data() + s * kStretch;
  const std::size_t fed = kByteStreams * kStretch;
  for (auto _ : state) {
    std::array<std::uint32_t, kByteStreams> registers{};
    for (std::size_t s = 0; s < kByteStreams; ++s) registers[s] = 0x89ABCDEF + 0x1000193 * s;
    if (kernel(registers.data(), data.data(), kStretch / 4) != kStretch / 4) {
      state.SkipWithError("a register became zero: choose other bytes");
      break;
    }
    benchmark::DoNotOptimize(registers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fed));
}

void BM_maybe_zero_blocks(benchmark::State& state, Crc32MaybeZeroBlocks kernel) {
  const auto& bytes = random_bytes();
  constexpr std::size_t kGroups = kBytes / (kSumBlocks * kSumBlockBytes);
  std::vector<std::uint16_t> starts(kGroups * kSumBlocks);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    starts[k] = static_cast<std::uint16_t>(0x89AB + 0x193 * k);
  }
  std::vector<std::uint32_t> out(kGroups);
  for (auto _ : state) {
    kernel(starts.data(), bytes.data(), kGroups, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

constexpr std::uint32_t kScanStart = 0x89ABCDEF;
constexpr std::size_t kReadBytes = std::size_t{256} << 10;
static_assert(kBytes % kReadBytes == 0);

// The random bytes as they are and crafted against one of the scan's
// filters, from kScanStart, and zero bytes (which keep a zero register zero,
// one run, but take any other as random bytes would); each ending on
// kScanStart (bench::close_cycle), so that one scan takes them over and over.
enum class Crafted { kNone, kEveryBlockPasses, kLowRegisters, kMatchesEvery8, kZeros };
const std::vector<std::byte>& crafted_bytes(Crafted kind) {
  static const std::array<std::vector<std::byte>, 5> inputs = [] {
    std::array<std::vector<std::byte>, 5> v{random_bytes(), random_bytes(), random_bytes(),
                                            random_bytes(), std::vector<std::byte>(kBytes)};
    bench::make_every_block_pass(v[1], kScanStart);
    bench::make_low_registers(v[2], kScanStart);
    bench::make_matches_every(v[3], kScanStart, 8);
    for (auto& bytes : v) bench::close_cycle(bytes, kScanStart);
    return v;
  }();
  return inputs[static_cast<std::size_t>(kind)];
}

class NoRuns final : public BoundaryRunSink {
 public:
  void add(BoundaryRun) override { ++runs; }
  std::uint64_t runs = 0;
};

// One scan fed the bytes again and again, in pieces of 256 KiB as the tool
// reads them.
void BM_short_stride_scan(benchmark::State& state, const Crc32Engine* engine,
                          const std::vector<std::byte>* input) {
  const std::string_view before = active_crc32_engine().name;
  force_crc32_engine(engine->name);
  const auto& bytes = *input;
  NoRuns sink;
  Crc32ZeroScan scan(Crc32Register(kScanStart), 1);
  for (auto _ : state) {
    for (std::size_t piece = 0; piece < bytes.size(); piece += kReadBytes) {
      scan.feed(std::span(bytes).subspan(piece, kReadBytes), sink);
    }
    benchmark::DoNotOptimize(scan.raw_register());
  }
  benchmark::DoNotOptimize(sink.runs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  force_crc32_engine(before);
}

[[maybe_unused]] const bool kRegistered = [] {
  std::set<Crc32ByteStreamSteps> kernels;
  std::set<Crc32MaybeZeroBlocks> block_kernels;
  for (const Crc32Engine& engine : crc32_engines()) {
    if (!engine.is_supported()) continue;
    if (engine.byte_stream_steps != nullptr && kernels.insert(engine.byte_stream_steps).second) {
      benchmark::RegisterBenchmark(("BM_byte_stream_steps/" + std::string(engine.name)).c_str(),
                                   BM_byte_stream_steps, engine.byte_stream_steps);
    }
    if (engine.maybe_zero_blocks != nullptr &&
        block_kernels.insert(engine.maybe_zero_blocks).second) {
      benchmark::RegisterBenchmark(("BM_maybe_zero_blocks/" + std::string(engine.name)).c_str(),
                                   BM_maybe_zero_blocks, engine.maybe_zero_blocks);
    }
    const std::string scan = "BM_short_stride_scan/" + std::string(engine.name);
    benchmark::RegisterBenchmark(scan.c_str(), BM_short_stride_scan, &engine,
                                 &crafted_bytes(Crafted::kNone));
    for (const auto& [kind, name] : {std::pair{Crafted::kEveryBlockPasses, "every_block_passes"},
                                     std::pair{Crafted::kLowRegisters, "low_registers"},
                                     std::pair{Crafted::kMatchesEvery8, "matches_every_8"},
                                     std::pair{Crafted::kZeros, "zeros"}}) {
      benchmark::RegisterBenchmark((scan + "/" + name).c_str(), BM_short_stride_scan, &engine,
                                   &crafted_bytes(kind));
    }
  }
  return true;
}();

}  // namespace
}  // namespace tailseek
