// Writes a file of random bytes crafted against one of the zero scan's
// filters (crafted_inputs.hpp) and prints, in hex, the target CRC-32 for
// which the scan meets it as crafted:
//   crafted KIND SIZE FILE     KIND: random, every_block_passes,
//                              one_block_in_N (passes), low_registers,
//                              matches_every_8
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "crafted_inputs.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: crafted KIND SIZE FILE\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 0);
  constexpr std::uint32_t kStart = 0x89ABCDEF;
  std::vector<std::byte> bytes(size);
  std::mt19937_64 rng(size);
  for (auto& b : bytes) b = static_cast<std::byte>(rng());
  if (kind == "every_block_passes") {
    tailseek::bench::make_every_block_pass(bytes, kStart);
  } else if (kind.starts_with("one_block_in_")) {
    tailseek::bench::make_every_block_pass(bytes, kStart,
                                           std::strtoull(kind.data() + 13, nullptr, 10));
  } else if (kind == "low_registers") {
    tailseek::bench::make_low_registers(bytes, kStart);
  } else if (kind == "matches_every_8") {
    tailseek::bench::make_matches_every(bytes, kStart, 8);
  } else if (kind != "random") {
    std::fprintf(stderr, "crafted: unknown kind %.*s\n", static_cast<int>(kind.size()),
                 kind.data());
    return 2;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, size, out) != size || std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  std::printf("%08x\n", tailseek::bench::target_for_start(kStart, size));
  return 0;
}
