// The whole run of `tailseek file target_checksum chunk_size`, in the order
// a user can observe when several things are wrong at once:
//   1. any argument count but three: the usage text on standard error, done;
//   2. open the file;                 3. query its length (`in_len`);
//   4. read target_checksum (32 bits);  5. read chunk_size (64 bits);
//   6. refuse a chunk size of 2^63 or more ("capacity overflow");
//   7. refuse a chunk size of 0 ("attempt to divide by zero");
//   8. read the file once, front to back, searching as it streams by, and
//      check its length;
//   9. print a line per match, largest X first;
//  10. release everything and return: exit status 0.
// Every failure ends the process through the failure report (status 101)
// before this returns; running out of memory aborts it.
#pragma once

#include <cstddef>
#include <span>

#include "platform.hpp"

namespace tailseek {

// How much the run reads at a time. 256 KiB: on an AMD EPYC (Zen 4, 1 MiB
// of L2 cache) with GCC 12, reading a cached 256 MiB file and searching it
// took 5 % less than with 1 MiB and 10 % less than with 64 KiB: the buffer
// stays in cache between the read and the two passes over it, and the
// system calls stay few. On an AMD EPYC (Zen 5) at chunk 4 with the
// avx2_pclmul engine, over a cached 1 GiB file, 128 KiB took 1.04 and
// 512 KiB 0.99 times as long (hyperfine, 15 runs). Tests make it small so
// little files cross its edges.
struct RunSettings {
  std::size_t read_buffer_bytes = std::size_t{256} * 1024;
};

// `arguments` as the platform delivers them, the program's name first.
void run_tailseek(Platform& platform, std::span<const NativeString> arguments,
                  const RunSettings& settings = {});

}  // namespace tailseek
