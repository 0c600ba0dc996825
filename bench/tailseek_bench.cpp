// Throughput of every CRC-32 engine this machine supports (and of ISA-L and
// zlib on the same buffers, when built with them); of the zero scan at the
// strides where its ways part (table-driven streams below 0x40, the engine
// chunk by chunk from there); and the search's time per candidate at chunk
// sizes 1, 0x1000 and 0x100000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engines.hpp"
#include "page_buffer.hpp"
#include "platform.hpp"
#include "tailseek/crc32.hpp"
#include "tailseek/zero_scan.hpp"
#include "zero_fill_search.hpp"

#ifdef TAILSEEK_BENCH_ISAL
#include <isa-l/crc.h>
#endif
#ifdef TAILSEEK_BENCH_ZLIB
#include <zlib.h>
#endif

namespace tailseek {
namespace {

// Random bytes from the platform's allocator (large pages where offered),
// as the tool's own input buffer is made. Kept for the whole run.
std::span<const std::byte> random_buffer(std::size_t size) {
  static PageBuffer<std::byte> buffer;
  if (buffer.size() < size) {
    buffer = PageBuffer<std::byte>::allocate(native_platform(), size);
    std::mt19937_64 rng(1);
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
      const std::uint64_t v = rng();
      std::memcpy(buffer.data() + k, &v, 8);
    }
  }
  return buffer.span().first(size);
}

template <typename Checksum>
void run_checksum(benchmark::State& state, Checksum checksum) {
  const auto bytes = random_buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(checksum(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void engine_benchmark(benchmark::State& state, const Crc32Engine* engine) {
  run_checksum(state, [engine](std::span<const std::byte> bytes) {
    return engine->update(0, bytes.data(), bytes.size());
  });
}

#ifdef TAILSEEK_BENCH_ISAL
void BM_isal_crc32_gzip_refl(benchmark::State& state) {
  run_checksum(state, [](std::span<const std::byte> bytes) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  });
}
}  // namespace
}  // namespace tailseek
// ISA-L's own kernels behind crc32_gzip_refl's dispatch, where its library
// exports them (weak: absent, they are not measured): by8 is its 128-bit
// PCLMULQDQ folding, the one to set beside the pclmul engine, which
// crc32_gzip_refl does not pick on a processor with VPCLMULQDQ.
extern "C" std::uint32_t crc32_gzip_refl_by8(std::uint32_t, const unsigned char*, std::uint64_t)
    __attribute__((weak));
namespace tailseek {
namespace {
void BM_isal_crc32_gzip_refl_by8(benchmark::State& state) {
  run_checksum(state, [](std::span<const std::byte> bytes) {
    return crc32_gzip_refl_by8(0, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  });
}
#endif
#ifdef TAILSEEK_BENCH_ZLIB
void BM_zlib_crc32(benchmark::State& state) {
  run_checksum(state, [](std::span<const std::byte> bytes) {
    return crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  });
}
#endif

// A platform whose result lines go nowhere; memory from the real allocator.
class QuietPlatform final : public Platform {
 public:
  SystemResult<FileHandle> open_for_reading(const NativeString&) override { return FileHandle{}; }
  SystemResult<std::uint64_t> query_size(FileHandle) override { return std::uint64_t{}; }
  SystemResult<std::size_t> read(FileHandle, std::span<std::byte>) override {
    return std::size_t{};
  }
  void close(FileHandle) override {}
  std::optional<SystemError> write(StandardStream, std::string_view) override {
    return std::nullopt;
  }
  std::byte* allocate_zeroed(std::size_t bytes) override {
    return native_platform().allocate_zeroed(bytes);
  }
  void release(std::byte* memory, std::size_t bytes) override {
    native_platform().release(memory, bytes);
  }
  [[noreturn]] void exit_process(int status) override { std::_Exit(status); }
  [[noreturn]] void abort_process() override { std::abort(); }
};

// The search over 16 MiB of random bytes with a target that matches nowhere
// likely; items are candidates.
void BM_search(benchmark::State& state) {
  const auto chunk_size = static_cast<std::uint64_t>(state.range(0));
  const auto input = random_buffer(std::size_t{16} << 20);
  QuietPlatform platform;
  for (auto _ : state) {
    ZeroFillSearch search(platform, input.size(), chunk_size, Crc32(0x01234567));
    search.feed(input);
    benchmark::DoNotOptimize(search.matches().empty());
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * (input.size() / chunk_size)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Counts the runs a scan reports; over random bytes there are none, likely,
// so what is measured is the scan itself.
class CountingSink final : public BoundaryRunSink {
 public:
  void add(BoundaryRun) override { ++runs; }
  std::uint64_t runs = 0;
};

// Crc32ZeroScan::feed over 1 MiB of random bytes at one stride.
void BM_zero_scan(benchmark::State& state, std::uint64_t stride) {
  const auto input = random_buffer(std::size_t{1} << 20);
  CountingSink sink;
  for (auto _ : state) {
    Crc32ZeroScan scan(Crc32Register(0x89ABCDEF), stride);
    scan.feed(input, sink);
    benchmark::DoNotOptimize(scan.raw_register());
  }
  benchmark::DoNotOptimize(sink.runs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void register_benchmarks() {
  const std::int64_t sizes[] = {4 << 10, 64 << 10, 4 << 20, 256 << 20};
  for (const Crc32Engine& engine : crc32_engines()) {
    if (!engine.is_supported()) continue;
    auto* b = benchmark::RegisterBenchmark(("BM_engine/" + std::string(engine.name)).c_str(),
                                           engine_benchmark, &engine);
    for (const auto size : sizes) b->Arg(size);
  }
#ifdef TAILSEEK_BENCH_ISAL
  auto* isal = benchmark::RegisterBenchmark("BM_isal_crc32_gzip_refl", BM_isal_crc32_gzip_refl);
  for (const auto size : sizes) isal->Arg(size);
  if (crc32_gzip_refl_by8 != nullptr) {
    auto* by8 =
        benchmark::RegisterBenchmark("BM_isal_crc32_gzip_refl_by8", BM_isal_crc32_gzip_refl_by8);
    for (const auto size : sizes) by8->Arg(size);
  }
#endif
#ifdef TAILSEEK_BENCH_ZLIB
  auto* zlib = benchmark::RegisterBenchmark("BM_zlib_crc32", BM_zlib_crc32);
  for (const auto size : sizes) zlib->Arg(size);
#endif
  // Strides as the tool takes chunk sizes, in hexadecimal.
  for (const std::uint64_t stride : {0x1, 0x2, 0x4, 0x7, 0xf, 0x10, 0x1f, 0x20, 0x40, 0x41, 0x64,
                                     0x100, 0x200, 0x201, 0x300, 0x400, 0x401, 0x800, 0x1000}) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "BM_zero_scan/0x%llx",
                        static_cast<unsigned long long>(stride));
    benchmark::RegisterBenchmark(name, BM_zero_scan, stride);
  }
  benchmark::RegisterBenchmark("BM_search", BM_search)
      ->Arg(1)
      ->Arg(0x1000)
      ->Arg(0x100000)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tailseek

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tailseek::register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
