// The search, differentially: the lines it prints for a small file must be
// exactly those a brute-force search prints, zeroing the file from every
// candidate boundary and checksumming it bit by bit.
//
// Input layout: byte 0 picks the chunk size, byte 1 the boundary whose
// zero-filled CRC is the target (so the target hits), byte 2 the CRC engine
// and whether to take the target raw from bytes 3-6 instead (likely no hit),
// and with its top bit set, a limit on the zero tails the search works out
// ahead (so files this small reach its block-by-block way too); the rest, up
// to kMaxFile bytes, is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crc32_engines.hpp"
#include "crc32_reference.hpp"
#include "fake_platform.hpp"
#include "zero_fill_search.hpp"

namespace {

using tailseek::testing::reference_crc32;

// Brute force costs file size squared with a chunk size of 1; this keeps a
// run to well under a millisecond.
constexpr std::size_t kMaxFile = 512;
constexpr std::size_t kHeader = 7;

std::uint32_t crc_zeroed_from(std::vector<std::byte> file, std::uint64_t x) {
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(x), file.end(), std::byte{0});
  return reference_crc32(file);
}

std::string brute_force_lines(const std::vector<std::byte>& file, std::uint64_t chunk_size,
                              std::uint32_t target) {
  std::string lines;
  for (std::uint64_t x = file.size() / chunk_size * chunk_size; x >= chunk_size; x -= chunk_size) {
    if (crc_zeroed_from(file, x) == target) {
      char line[40];
      std::snprintf(line, sizeof line, "zeroed from %llx\n", static_cast<unsigned long long>(x));
      lines += line;
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeader] = {};
  std::memcpy(header, data, std::min(size, kHeader));
  const std::size_t file_size = size > kHeader ? std::min(size - kHeader, kMaxFile) : 0;
  std::vector<std::byte> file(file_size);
  if (file_size != 0) std::memcpy(file.data(), data + kHeader, file_size);

  // Chunk sizes up to 64 give many candidates; larger ones, up to past the
  // file's end, give few or none.
  const std::uint64_t chunk_size = header[0] < 192 ? 1 + header[0] % 64 : 1 + (header[0] - 192) * 9;
  const std::uint64_t n_chunks = file.size() / chunk_size;

  std::uint32_t target = 0;
  const bool raw_target = (header[2] & 1) != 0 || n_chunks == 0;
  if (raw_target) {
    std::memcpy(&target, header + 3, sizeof target);
  } else {
    target = crc_zeroed_from(file, (1 + header[1] % n_chunks) * chunk_size);
  }

  std::vector<const tailseek::Crc32Engine*> engines;
  for (const auto& engine : tailseek::crc32_engines()) {
    if (engine.is_supported()) engines.push_back(&engine);
  }
  const auto* engine = engines[(header[2] >> 1) % engines.size()];
  if (!tailseek::force_crc32_engine(engine->name)) std::abort();

  tailseek::testing::FakePlatform platform;
  const std::vector<std::byte> zeros(chunk_size);
  const std::uint64_t max_precomputed_tails =
      (header[2] & 0x80) != 0 ? header[1] % 8 : tailseek::ZeroFillSearch{}.max_precomputed_tails;
  try {
    tailseek::search_zero_fill(platform, {.input = file,
                                          .chunk_size = chunk_size,
                                          .n_chunks = n_chunks,
                                          .target_checksum = target,
                                          .zeros = zeros,
                                          .max_precomputed_tails = max_precomputed_tails});
  } catch (...) {
    std::fprintf(stderr, "the search ended the run: %s\n", platform.error.c_str());
    std::abort();
  }

  const std::string expected = brute_force_lines(file, chunk_size, target);
  if (platform.output != expected || !platform.error.empty() || (!raw_target && expected.empty())) {
    std::fprintf(stderr,
                 "search mismatch: engine %.*s, file %zu bytes, chunk %llu, target %08x\n"
                 "got:\n%swant:\n%s",
                 static_cast<int>(engine->name.size()), engine->name.data(), file.size(),
                 static_cast<unsigned long long>(chunk_size), target, platform.output.c_str(),
                 expected.c_str());
    std::abort();
  }
  return 0;
}
