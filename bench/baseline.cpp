// The baseline: the same search written plainly on zlib. The prefix CRCs
// with crc32(), the zero tail fed real zero bytes with crc32(), and one
// crc32_combine() per candidate. Same arguments and result lines as tailseek
// (without its argument checks).
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: baseline file target_checksum chunk_size\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> input((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  const auto target = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
  const std::uint64_t chunk_size = std::strtoull(argv[3], nullptr, 16);
  const std::vector<unsigned char> zeros(chunk_size);
  const std::uint64_t n_chunks = input.size() / chunk_size;
  const std::uint64_t tail_len = input.size() - n_chunks * chunk_size;

  std::vector<std::uint32_t> prefix_crcs(n_chunks);
  uLong running = crc32(0, nullptr, 0);
  for (std::uint64_t k = 0; k < n_chunks; ++k) {
    running = crc32_z(running, input.data() + k * chunk_size, chunk_size);
    prefix_crcs[k] = static_cast<std::uint32_t>(running);
  }
  uLong zero_tail = crc32_z(0, zeros.data(), tail_len);
  z_off64_t zero_count = static_cast<z_off64_t>(tail_len);
  for (std::uint64_t i = n_chunks; i >= 1; --i) {
    const uLong candidate = crc32_combine64(prefix_crcs[i - 1], zero_tail, zero_count);
    if (candidate == target) std::printf("zeroed from %" PRIx64 "\n", i * chunk_size);
    zero_tail = crc32_z(zero_tail, zeros.data(), chunk_size);
    zero_count += static_cast<z_off64_t>(chunk_size);
  }
  return 0;
}
