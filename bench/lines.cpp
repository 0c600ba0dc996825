// The floor for printing many matches: writes "zeroed from X\n" for X from
// N down to 1 (the lines a file of N zero bytes gives at chunk size 1 with
// its own CRC) in 64 KiB writes to standard output, and nothing else.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lines N\n");
    return 2;
  }
  const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
  std::vector<char> batch(64 * 1024);
  std::size_t used = 0;
  const auto flush = [&] {
    for (std::size_t done = 0; done < used;) {
      const ssize_t wrote = write(1, batch.data() + done, used - done);
      if (wrote <= 0) std::exit(1);
      done += static_cast<std::size_t>(wrote);
    }
    used = 0;
  };
  for (std::uint64_t x = n; x >= 1; --x) {
    if (batch.size() - used < 32) flush();
    std::memcpy(batch.data() + used, "zeroed from ", 12);
    char* end = std::to_chars(batch.data() + used + 12, batch.data() + batch.size(), x, 16).ptr;
    *end++ = '\n';
    used = static_cast<std::size_t>(end - batch.data());
  }
  flush();
  return 0;
}
