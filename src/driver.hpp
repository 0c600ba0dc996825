// The whole run of `tailseek file target_checksum chunk_size`, in the order
// a user can observe when several things are wrong at once:
//   1. any argument count but three: the usage text on standard error, done;
//   2. open the file;                 3. query its length (`in_len`);
//   4. read target_checksum (32 bits);  5. read chunk_size (64 bits);
//   6. make `zeros`, chunk_size zero bytes ("capacity overflow" at 2^63);
//   7. refuse a chunk size of 0 ("attempt to divide by zero");
//   8. read the file whole and check its length;
//   9. search, printing a line per match;
//  10. release everything and return: exit status 0.
// Every failure ends the process through the failure report (status 101)
// before this returns; running out of memory aborts it.
#pragma once

#include <span>

#include "platform/platform.hpp"

namespace tailseek {

// `arguments` as the platform delivers them, the program's name first.
void run_tailseek(Platform& platform, std::span<const NativeString> arguments);

}  // namespace tailseek
