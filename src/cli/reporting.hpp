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

#include "platform.hpp"

namespace tailseek {
class MatchSet;
}

namespace tailseek {

inline constexpr int kFailureExitStatus = 101;

// The largest size of an object, 2^63 - 1 bytes: a chunk or a file longer
// than that is "capacity overflow".
inline constexpr std::uint64_t kLargestObjectSize = (std::uint64_t{1} << 63) - 1;

// The failure messages, in the order a run can meet them. Their wording is
// part of the command's contract: scripts match on it, so it never changes.
namespace message {
inline constexpr std::string_view kStderrFailed = "failed printing to stderr";
inline constexpr std::string_view kCouldntOpenFile = "couldn't open file";
inline constexpr std::string_view kCouldntReadMetadata = "couldn't read metadata";
inline constexpr std::string_view kBadChecksum = "bad checksum string";
inline constexpr std::string_view kBadChunkSize = "bad chunk size string";
inline constexpr std::string_view kCapacityOverflow = "capacity overflow";
inline constexpr std::string_view kDivideByZero = "attempt to divide by zero";
inline constexpr std::string_view kCouldntReadFile = "couldn't read file";
inline constexpr std::string_view kLengthChanged = "assertion failed: input.len() == in_len";
inline constexpr std::string_view kStdoutFailed = "failed printing to stdout";
}  // namespace message

// Part of the contract too, byte for byte (118 bytes, bare line feeds).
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

// Writes the usage text; a refused write is the failure "failed printing to stderr".
void print_usage(Platform& platform);

// Writes "zeroed from <X in hex>\n" for every match, largest X first (X is
// the boundary number times chunk_size), whole lines in writes of up to
// kOutputBatchBytes; a refused write is "failed printing to stdout".
void print_matches(Platform& platform, const MatchSet& matches, std::uint64_t chunk_size);

// Up to this many bytes of result lines go in one write: a file with
// millions of matches (one ending in zeros) is not a system call per line.
inline constexpr std::size_t kOutputBatchBytes = std::size_t{64} * 1024;

}  // namespace tailseek
