// The long strides' kernels side by side, as one round of the scan runs
// them (eight streams of 256 chunks, in cache): each engine's
// Crc32ChunkEndRegisters at strides from 16 bytes to past the streamed
// limit, beside the engine's update a chunk at a time; and each
// Crc32AddShiftedStarts beside the look-ups in the factor's table. Kernels
// are named by the first engine that has them. Compare ratios from one run:
//   tailseek_bench --benchmark_filter='chunk_end|shifted_starts'
//     --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engines.hpp"
#include "tailseek/crc32.hpp"
#include "zero_scan_paths.hpp"

namespace tailseek {
namespace {

constexpr std::size_t kChunks = 256;  // a round's chunks per stream
constexpr std::size_t kLongestStride = 2048;

const std::vector<std::byte>& random_bytes() {
  static const std::vector<std::byte> bytes = [] {
    std::vector<std::byte> v(kChunkEndStreams * kChunks * kLongestStride);
    std::mt19937_64 rng(4);
    for (std::size_t k = 0; k < v.size(); k += 8) {
      const std::uint64_t word = rng();
      std::memcpy(v.data() + k, &word, sizeof word);
    }
    return v;
  }();
  return bytes;
}

// The engine's kernel, or with `by_update` the portable form over its
// update (a chunk at a time, the streams in turn: what the scan does past
// the streamed limit, and for a null kernel).
void BM_chunk_end_registers(benchmark::State& state, const Crc32Engine* engine, bool by_update) {
  const auto stride = static_cast<std::size_t>(state.range(0));
  std::array<const std::byte*, kChunkEndStreams> streams{};
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
    streams[j] = random_bytes().data() + j * kChunks * stride;
  }
  const std::array<std::uint32_t, kChunkEndStreams> starts{};
  std::vector<std::uint32_t> out(kChunkEndStreams * kChunks);
  for (auto _ : state) {
    if (by_update) {
      chunk_end_registers_by_update(engine->update, starts.data(), streams.data(), stride, kChunks,
                                    out.data());
    } else {
      engine->chunk_end_registers(starts.data(), streams.data(), stride, kChunks, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kChunkEndStreams * kChunks * stride));
}

// The kernel or, where the engine has none, the table; items are registers.
void BM_add_shifted_starts(benchmark::State& state, const Crc32Engine* engine) {
  const std::uint32_t factor = Crc32Shift::over_bytes(100).factor();
  const ShiftTable table = shift_table(factor);
  std::array<std::uint32_t, kChunkEndStreams> starts{};
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) starts[j] = 0x89ABCDEF + 0x1000193 * j;
  std::vector<std::uint32_t> registers(kChunkEndStreams * kChunks, 1);
  for (auto _ : state) {
    const bool zero =
        engine != nullptr && engine->add_shifted_starts != nullptr
            ? engine->add_shifted_starts(starts.data(), factor, kChunks, registers.data())
            : add_shifted_starts_by_table(table, starts.data(), kChunks, registers.data());
    benchmark::DoNotOptimize(zero);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * kChunkEndStreams * kChunks));
}

[[maybe_unused]] const bool kRegistered = [] {
  std::set<Crc32ChunkEndRegisters> chunk_end_kernels;
  std::set<Crc32Update> updates;
  std::set<Crc32AddShiftedStarts> shifted_start_kernels;
  const auto add = [](const std::string& name, const Crc32Engine& engine, bool by_update) {
    auto* b =
        benchmark::RegisterBenchmark(name.c_str(), BM_chunk_end_registers, &engine, by_update);
    for (const std::int64_t stride : {16, 17, 32, 33, 64, 65, 100, 256, 512, 513, 1024, 2048})
      b->Arg(stride);
  };
  for (const Crc32Engine& engine : crc32_engines()) {
    if (!engine.is_supported()) continue;
    const std::string name(engine.name);
    if (engine.chunk_end_registers != nullptr &&
        chunk_end_kernels.insert(engine.chunk_end_registers).second) {
      add("BM_chunk_end_registers/" + name, engine, false);
    }
    if (updates.insert(engine.update).second) {
      add("BM_chunk_end_registers/" + name + "_by_update", engine, true);
    }
    if (engine.add_shifted_starts != nullptr &&
        shifted_start_kernels.insert(engine.add_shifted_starts).second) {
      benchmark::RegisterBenchmark(("BM_add_shifted_starts/" + name).c_str(), BM_add_shifted_starts,
                                   &engine);
    }
  }
  benchmark::RegisterBenchmark("BM_add_shifted_starts/by_table", BM_add_shifted_starts, nullptr);
  return true;
}();

}  // namespace
}  // namespace tailseek
