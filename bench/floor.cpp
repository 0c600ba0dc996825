// The floor for a whole run: load the file into a buffer backed by huge pages
// (as tailseek does) and checksum it once with ISA-L. No search can take less
// than loading its input and reading it once. Prints the CRC-32 in hex.
#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor file\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  auto* buffer = static_cast<unsigned char*>(
      size == 0 ? nullptr
                : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (size != 0 && buffer == MAP_FAILED) return 1;
  if (size >= (std::size_t{4} << 20)) madvise(buffer, size, MADV_HUGEPAGE);
  for (std::size_t filled = 0; filled < size;) {
    const ssize_t got = read(fd, buffer + filled, size - filled);
    if (got <= 0) return 1;
    filled += static_cast<std::size_t>(got);
  }
  std::printf("%08x\n", crc32_gzip_refl(0, buffer, size));
  return 0;
}
