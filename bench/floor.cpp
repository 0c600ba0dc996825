// The floor for a whole run: read the file once, front to back, through one
// 1 MiB buffer, and checksum it with ISA-L as it streams by. A search that
// must see every byte cannot do less. Prints the CRC-32 in hex.
//
//   floor FILE          ISA-L's own choice for this processor
//   floor FILE KERNEL   ISA-L's KERNEL (by16_10, by8_02, by8 or base): the
//                       one it would choose on a processor with less, for
//                       comparing tailseek's engine levels with a floor
//                       measured as such a processor would have it
#include <fcntl.h>
#include <isa-l/crc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// ISA-L's kernels behind crc32_gzip_refl, which the library exports but its
// header does not declare. It picks by16_10 with AVX-512 and VPCLMULQDQ,
// by8_02 with AVX and PCLMULQDQ, by8 with SSE4.1 and PCLMULQDQ, and base
// otherwise (crc/crc_multibinary.asm).
extern "C" {
std::uint32_t crc32_gzip_refl_by16_10(std::uint32_t, const unsigned char*, std::uint64_t);
std::uint32_t crc32_gzip_refl_by8_02(std::uint32_t, const unsigned char*, std::uint64_t);
std::uint32_t crc32_gzip_refl_by8(std::uint32_t, const unsigned char*, std::uint64_t);
}

int main(int argc, char** argv) {
  using Kernel = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::uint64_t);
  Kernel checksum = crc32_gzip_refl;
  if (argc == 3) {
    const std::string_view name = argv[2];
    if (name == "by16_10")
      checksum = crc32_gzip_refl_by16_10;
    else if (name == "by8_02")
      checksum = crc32_gzip_refl_by8_02;
    else if (name == "by8")
      checksum = crc32_gzip_refl_by8;
    // (base takes a pointer to bytes it may change, though it never does.)
    else if (name == "base")
      checksum = [](std::uint32_t crc, const unsigned char* bytes, std::uint64_t size) {
        return crc32_gzip_refl_base(crc, const_cast<unsigned char*>(bytes), size);
      };
    else
      argc = 0;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: floor file [by16_10 | by8_02 | by8 | base]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  std::uint32_t crc = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    crc = checksum(crc, buffer.data(), static_cast<std::uint64_t>(got));
  }
  std::printf("%08x\n", crc);
  return 0;
}
