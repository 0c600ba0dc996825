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

#include "platform/platform.hpp"

namespace tailseek {

// How much the run reads at a time. 1 MiB: on an AMD EPYC (Zen 4) with GCC
// 12, reading a cached file through 256 KiB to 2 MiB buffers cost the same
// within noise, smaller ones more in system calls; and the buffer stays in
// the processor's caches between the read and the checksum. Tests make it
// small so little files cross its edges.
struct RunSettings {
  std::size_t read_buffer_bytes = std::size_t{1} << 20;
};

// `arguments` as the platform delivers them, the program's name first.
void run_tailseek(Platform& platform, std::span<const NativeString> arguments,
                  const RunSettings& settings = {});

}  // namespace tailseek
