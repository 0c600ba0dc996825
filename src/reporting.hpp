// Everything the tool says: result lines on standard output, and on standard
// error the usage text, the failure report and the out-of-memory line.
//
// A failure report is one line, "tailseek: <message>[: <cause>]", after which
// the process ends with status 101. Running out of memory is different: it
// prints "memory allocation of N bytes failed" and aborts, since nothing more
// can be trusted to succeed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace tailseek {

inline constexpr int kFailureExitStatus = 101;

inline constexpr std::string_view kUsageText =
    "Usage: tailseek file target_checksum chunk_size\n"
    "\n"
    "All values are hexadecimal.\n"
    "Example: tailseek omni.ja 326fbb3c 10000\n";

// "<text> (os error <code>, <category>)": the cause of a failed open, size query or read.
std::string describe_system_error(const SystemError& error);

// "<text> (os error <code>)": the cause of a failed write to a standard stream.
std::string describe_write_error(const SystemError& error);

[[noreturn]] void report_failure(Platform& platform, std::string_view message);
[[noreturn]] void report_failure(Platform& platform, std::string_view message,
                                 std::string_view cause);

[[noreturn]] void report_out_of_memory(Platform& platform, std::size_t bytes);

// Writes the usage text; a refused write is the failure "failed printing to stderr".
void print_usage(Platform& platform);

// Writes "zeroed from <offset in hex>\n" in one write, so the line is out
// before the search goes on; a refused write is "failed printing to stdout".
void print_match(Platform& platform, std::uint64_t offset);

}  // namespace tailseek
