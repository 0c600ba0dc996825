// Runs one kernel of the active CRC-32 engine a given number of times, for
// an instruction counter (scripts/count.sh runs it under valgrind): the
// count at 2N runs less the count at N, over the units that N more runs
// did, is the kernel's cost per unit, start-up and set-up cancelled. The
// kernels are reached through the engine table's fields, so a kernel's
// symbol can be renamed without touching this; the CPU-feature switch
// chooses the engine.
//
//   kernel_runs                      the active engine's name
//   kernel_runs KERNEL SIZE RUNS     RUNS calls of the active engine's
//                                    KERNEL (table below); prints the units
//                                    they did. Exit status 3 where the
//                                    engine leaves KERNEL null.
//   kernel_runs file PATH BYTES      writes BYTES pseudo-random bytes, the
//                                    same for the same BYTES everywhere
//
//   KERNEL               SIZE                   a unit
//   update               buffer bytes           a byte
//   byte_stream_steps    bytes each stream      a byte
//   maybe_zero_blocks    groups of 32 blocks    a byte
//   chunk_end_registers  stride (16 or more)    a byte (4 KiB each stream)
//   add_shifted_starts   chunks each stream     a register
//   multiply             (ignored)              a call
//
// Every call's input is the same pseudo-random data, in cache: the figures
// are the kernels' own instructions, not the memory's.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "engines.hpp"

namespace tailseek {
namespace {

// SplitMix64 (Steele, Lea and Flood, "Fast splittable pseudorandom number
// generators", 2014): a fixed seed gives the same bytes on every machine and
// library, which std::uniform_int_distribution does not promise.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = state_ += 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t kSeed = 35;

std::vector<std::byte> random_bytes(std::size_t size) {
  std::vector<std::byte> bytes(size);
  SplitMix64 rng(kSeed);
  for (std::size_t k = 0; k < size; k += 8) {
    const std::uint64_t word = rng.next();
    std::memcpy(bytes.data() + k, &word, std::min<std::size_t>(8, size - k));
  }
  return bytes;
}

template <typename Number>
std::vector<Number> random_numbers(std::size_t count) {
  std::vector<Number> numbers(count);
  SplitMix64 rng(kSeed + 1);
  for (Number& number : numbers) number = static_cast<Number>(rng.next());
  return numbers;
}

// What a run of a kernel leaves, kept where the compiler must compute it.
volatile std::uint64_t sink = 0;

constexpr std::size_t kChunkEndStreamBytes = 4096;

// Each returns the units its runs did, kNoKernel where the engine has no
// such kernel (or the size does not fit it), or kFailed.
constexpr long long kNoKernel = -1;
constexpr long long kFailed = -2;
long long run_update(const Crc32Engine& engine, std::size_t size, long long runs) {
  const std::vector<std::byte> data = random_bytes(size);
  std::uint32_t crc = 0;
  for (long long run = 0; run < runs; ++run) crc = engine.update(crc, data.data(), size);
  sink = crc;
  return runs * static_cast<long long>(size);
}

long long run_byte_stream_steps(const Crc32Engine& engine, std::size_t stream_bytes,
                                long long runs) {
  // Whole groups of four steps of four bytes.
  if (engine.byte_stream_steps == nullptr || stream_bytes == 0 || stream_bytes % 16 != 0)
    return kNoKernel;
  const std::vector<std::byte> data = random_bytes(kByteStreams * stream_bytes);
  std::array<const std::byte*, kByteStreams> streams{};
  for (std::size_t j = 0; j < kByteStreams; ++j) streams[j] = data.data() + j * stream_bytes;
  const auto starts = random_numbers<std::uint32_t>(kByteStreams);
  const std::size_t steps = stream_bytes / 4;
  for (long long run = 0; run < runs; ++run) {
    std::array<std::uint32_t, kByteStreams> registers{};
    std::copy(starts.begin(), starts.end(), registers.begin());
    // A stop short of the end (a register met zero) would count less work
    // than the units say.
    if (engine.byte_stream_steps(registers.data(), streams.data(), steps) != steps) {
      (void)std::fprintf(stderr, "kernel_runs: byte_stream_steps stopped early\n");
      return kFailed;
    }
    sink = sink + registers[0];
  }
  return runs * static_cast<long long>(kByteStreams * stream_bytes);
}

long long run_maybe_zero_blocks(const Crc32Engine& engine, std::size_t groups, long long runs) {
  if (engine.maybe_zero_blocks == nullptr || groups == 0) return kNoKernel;
  const std::size_t bytes = groups * kSumBlocks * kSumBlockBytes;
  const std::vector<std::byte> data = random_bytes(bytes);
  const auto starts = random_numbers<std::uint16_t>(groups * kSumBlocks);
  std::vector<std::uint32_t> out(groups);
  for (long long run = 0; run < runs; ++run) {
    engine.maybe_zero_blocks(starts.data(), data.data(), groups, out.data());
    sink = sink + out[0];
  }
  return runs * static_cast<long long>(bytes);
}

long long run_chunk_end_registers(const Crc32Engine& engine, std::size_t stride, long long runs) {
  if (engine.chunk_end_registers == nullptr || stride < kShortestChunkEndStride ||
      stride > kChunkEndStreamBytes) {
    return kNoKernel;
  }
  const std::size_t chunks = kChunkEndStreamBytes / stride;
  const std::vector<std::byte> data = random_bytes(kChunkEndStreams * chunks * stride);
  std::array<const std::byte*, kChunkEndStreams> streams{};
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) streams[j] = data.data() + j * chunks * stride;
  const auto starts = random_numbers<std::uint32_t>(kChunkEndStreams);
  std::vector<std::uint32_t> out(kChunkEndStreams * chunks);
  for (long long run = 0; run < runs; ++run) {
    engine.chunk_end_registers(starts.data(), streams.data(), stride, chunks, out.data());
    sink = sink + out[0];
  }
  return runs * static_cast<long long>(kChunkEndStreams * chunks * stride);
}

long long run_add_shifted_starts(const Crc32Engine& engine, std::size_t chunks, long long runs) {
  if (engine.add_shifted_starts == nullptr || chunks == 0) return kNoKernel;
  const auto starts = random_numbers<std::uint32_t>(kChunkEndStreams);
  std::vector<std::uint32_t> registers = random_numbers<std::uint32_t>(kChunkEndStreams * chunks);
  const std::uint32_t factor = starts[0] | 1;
  for (long long run = 0; run < runs; ++run) {
    sink = sink + static_cast<std::uint64_t>(
                      engine.add_shifted_starts(starts.data(), factor, chunks, registers.data()));
  }
  return runs * static_cast<long long>(kChunkEndStreams * chunks);
}

long long run_multiply(const Crc32Engine& engine, long long runs) {
  const auto factors = random_numbers<std::uint32_t>(2);
  std::uint32_t product = factors[0];
  // Each product the next call's factor: the calls cannot be merged.
  for (long long run = 0; run < runs; ++run) product = engine.multiply(product, factors[1]);
  sink = product;
  return runs;
}

template <typename Number>
bool parse(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

int write_file(const char* path, std::size_t size) {
  const std::vector<std::byte> bytes = random_bytes(size);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) {
    std::perror(path);
    return 1;
  }
  return 0;
}

int usage() {
  (void)std::fprintf(stderr,
                     "usage: kernel_runs [KERNEL SIZE RUNS | file PATH BYTES]\n"
                     "KERNEL: update, byte_stream_steps, maybe_zero_blocks, chunk_end_registers,\n"
                     "        add_shifted_starts, multiply\n");
  return 2;
}

}  // namespace
}  // namespace tailseek

int main(int argc, char** argv) {
  using namespace tailseek;
  const Crc32Engine& engine = active_crc32_engine();
  if (argc == 1) {
    std::printf("%.*s\n", static_cast<int>(engine.name.size()), engine.name.data());
    return 0;
  }
  if (argc != 4) return usage();
  const std::string_view what = argv[1];
  std::size_t size = 0;
  if (what == "file") return parse(argv[3], size) ? write_file(argv[2], size) : usage();
  long long runs = 0;
  if (!parse(argv[2], size) || !parse(argv[3], runs) || runs < 0) return usage();
  long long units = -1;
  if (what == "update") {
    units = run_update(engine, size, runs);
  } else if (what == "byte_stream_steps") {
    units = run_byte_stream_steps(engine, size, runs);
  } else if (what == "maybe_zero_blocks") {
    units = run_maybe_zero_blocks(engine, size, runs);
  } else if (what == "chunk_end_registers") {
    units = run_chunk_end_registers(engine, size, runs);
  } else if (what == "add_shifted_starts") {
    units = run_add_shifted_starts(engine, size, runs);
  } else if (what == "multiply") {
    units = run_multiply(engine, runs);
  } else {
    return usage();
  }
  if (units == kFailed) return 1;
  if (units == kNoKernel) {
    std::printf("none\n");
    return 3;
  }
  std::printf("%lld\n", units);
  return 0;
}
