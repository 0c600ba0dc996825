// The floor for a whole run: read the file once, front to back, through one
// 1 MiB buffer, and checksum it with ISA-L as it streams by. A search that
// must see every byte cannot do less. Prints the CRC-32 in hex.
#include <fcntl.h>
#include <isa-l/crc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor file\n");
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
    crc = crc32_gzip_refl(crc, buffer.data(), static_cast<std::uint64_t>(got));
  }
  std::printf("%08x\n", crc);
  return 0;
}
