// The whole command line end to end: each row of the table below runs the
// tailseek executable as a child process, with its arguments as raw bytes,
// and checks the exit status, the exact standard output and the standard
// error (exact text, or a pattern where the system supplies part of it).
// After every row, each input file it named must still hold its bytes: the
// tool only reads.
//
// Settings, from the environment:
//   TAILSEEK_EXE              the program under test (default: the tailseek built with this test)
//   TAILSEEK_LAUNCHER         words put before it, split at spaces (e.g. an emulator)
//   TAILSEEK_TARGET           `posix` or `windows`, the kind of program under test; a row
//                             that does not apply to it is skipped (default `posix`)
//   TAILSEEK_TIMEOUT_SECONDS  a child still running after this long is killed and its row
//                             fails (default 10)
//   TAILSEEK_WIN32_LAUNCHER   win32_launcher.exe (built with the Windows tests), for the
//                             Windows rows that start the program in ways no shell can;
//                             without it those rows are skipped
//   TAILSEEK_ENGINE_PROBE     the engine probe built with the program under test, run with
//                             TAILSEEK_LAUNCHER like it, for the table at an engine level
//                             (engine_level.cpp; default: the probe built with this test)
//
// In a row's arguments, "@name" is the path of fixture `name` in this run's
// temporary folder (also the child's working folder), and "$crc:name" is the
// CRC-32 of that fixture's bytes in hexadecimal, computed here one bit at a
// time. Everything POSIX-specific about starting a child (descriptors,
// resource limits, FIFOs, changing user) sits in the "Running a child"
// section; the rows only say what a child needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "crc32_reference.hpp"
#include "engine_level.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using tailseek::testing::check_engine_level;
using tailseek::testing::ChildOutcome;
using tailseek::testing::ChildRequest;
using tailseek::testing::find_in_path;
using tailseek::testing::launcher_words;
using tailseek::testing::run_child;
using tailseek::testing::Stream;

// ---------------------------------------------------------------------------
// Settings

enum Target : unsigned {
  kUnknownTarget = 0,
  kPosix = 1u << 0,
  kWindows = 1u << 1,
  kAnyTarget = kPosix | kWindows,
};

struct Settings {
  std::string exe;
  std::vector<std::string> launcher;
  Target target = kPosix;
  std::chrono::seconds timeout{10};
  std::string win32_launcher;
};

const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const Settings& settings() {
  static const Settings loaded = [] {
    Settings s;
    s.exe = env_or("TAILSEEK_EXE", TAILSEEK_DEFAULT_EXE);
    s.launcher = launcher_words();
    const std::string_view target = env_or("TAILSEEK_TARGET", "posix");
    s.target = target == "posix" ? kPosix : target == "windows" ? kWindows : kUnknownTarget;
    const long seconds = std::strtol(env_or("TAILSEEK_TIMEOUT_SECONDS", "10"), nullptr, 10);
    if (seconds > 0) s.timeout = std::chrono::seconds(seconds);
    s.win32_launcher = env_or("TAILSEEK_WIN32_LAUNCHER", "");
    return s;
  }();
  return loaded;
}

// ---------------------------------------------------------------------------
// Row data

struct Setup {
  Stream out = Stream::captured;
  Stream err = Stream::captured;
  std::size_t reader_leaves_after = 0;  // for Stream::reader_leaves: bytes read before leaving
  bool in_closed = false;               // descriptor 0 closed at start
  bool all_standard_closed = false;     // descriptors 0, 1 and 2 all closed at start
  tailseek::testing::ResourceLimits limits{};
  bool file_size_signal_ignored = false;  // SIGXFSZ ignored: writes past the limit fail instead
  // The address space (RLIMIT_AS) one page smaller than the least in which
  // this same run succeeds, found by bisection on this machine: so the run's
  // last mapping is refused, whatever the program's size and libraries.
  bool address_space_one_page_short = false;
  bool needs_unsanitized = false;       // limits the sanitizers' runtime cannot start under
  const char* fifo_feed = nullptr;      // write this into FIFO fixture "fifo_fed", then close it
  bool as_nobody = false;               // run as user nobody on a private copy (see below)
  const char* needs_path = nullptr;     // a system file the row reads; skip without it
  const char* needs_fixture = nullptr;  // a fixture that not every file system can hold
  // The run must still be going after this long, with nothing written so
  // far; it is then killed. 0: it must end by itself within the timeout.
  std::chrono::seconds still_running_after{0};
  // Windows only: start the program through win32_launcher.exe with these
  // options ("@name" works as in the arguments); see tests/win32_launcher.cpp.
  std::vector<std::string> win32_launch{};
};

struct StderrCheck {
  bool is_pattern = false;  // the whole text against a pattern (see glob_match)
  std::string text;
};

StderrCheck exactly(std::string text) { return {false, std::move(text)}; }
StderrCheck matching(std::string pattern) { return {true, std::move(pattern)}; }

struct Row {
  const char* name;
  unsigned targets;
  std::vector<std::string> args;
  Setup setup{};
  int status = 0;  // exit status; a killing signal counts as 128 + its number, as in a shell
  std::string out{};
  StderrCheck err{};
};

// How gtest shows a row in its messages: its name and arguments.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name << " " << ::testing::PrintToString(row.args);
}

constexpr int kFailure = 101;
constexpr int kAborted = 128 + SIGABRT;  // as a shell shows a process ended by abort()

const std::string kUsage =
    "Usage: tailseek file target_checksum chunk_size\n"
    "\n"
    "All values are hexadecimal.\n"
    "Example: tailseek omni.ja 326fbb3c 10000\n";

StderrCheck report(const std::string& message) { return exactly("tailseek: " + message + "\n"); }
StderrCheck report(const std::string& message, const std::string& cause) {
  return exactly("tailseek: " + message + ": " + cause + "\n");
}
// A report whose cause is the system's: its text and number vary, the words
// matched here do not.
StderrCheck system_report(const std::string& message, const std::string& cause_pattern) {
  return matching("tailseek: " + message + ": " + cause_pattern + "\n");
}

const std::string kNotFound = "*not found*";
const std::string kAnyCause = "?*";
// A Windows error code and category closing a cause: "... (os error 5, permission denied)".
std::string windows_code(const std::string& code_and_category) {
  return "*(os error " + code_and_category + ")";
}

// The README's sample: its copy zeroed from 0x300 has CRC-32 ed0e06f6.
const std::string kSampleMatch = "zeroed from 300\n";
// Every boundary of a 16-byte file whose bytes from 4 on are zero, chunk size 4.
const std::string kFourMatches = "zeroed from 10\nzeroed from c\nzeroed from 8\nzeroed from 4\n";

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// "zeroed from X\n" for X = from, from - step, ... down to `to`.
std::string lines_from_down_to(std::uint64_t from, std::uint64_t to, std::uint64_t step) {
  std::string lines;
  for (std::uint64_t x = from; x >= to; x -= step) {
    char line[40];
    std::snprintf(line, sizeof line, "zeroed from %llx\n", static_cast<unsigned long long>(x));
    lines += line;
  }
  return lines;
}
constexpr std::uint64_t kMemoryLimit = 256 * kMiB;

// clang-format off
const std::vector<Row> kRows = {
    // Any count but three: the usage text, status 0, no argument inspected.
    {.name = "usage_no_arguments", .targets = kAnyTarget, .args = {}, .err = exactly(kUsage)},
    {.name = "usage_lone_dash_h", .targets = kAnyTarget, .args = {"-h"}, .err = exactly(kUsage)},
    {.name = "usage_two_arguments", .targets = kAnyTarget, .args = {"@notes", "ed0e06f6"}, .err = exactly(kUsage)},
    {.name = "usage_two_empty_arguments", .targets = kAnyTarget, .args = {"", ""}, .err = exactly(kUsage)},
    {.name = "usage_four_arguments", .targets = kAnyTarget, .args = {"@notes", "ed0e06f6", "100", "100"}, .err = exactly(kUsage)},
    {.name = "usage_many_arguments", .targets = kAnyTarget, .args = {"a", "b", "c", "d", "e", "f", "g", "h"}, .err = exactly(kUsage)},
    {.name = "usage_never_inspects_arguments", .targets = kPosix, .args = {"\xff", "\xff", "\xff", "\xff"}, .err = exactly(kUsage)},
    // Opening a FIFO without a writer blocks: had the file been opened, these would time out.
    {.name = "usage_two_arguments_file_not_opened", .targets = kPosix, .args = {"@fifo_idle", "0"}, .err = exactly(kUsage)},
    {.name = "usage_four_arguments_file_not_opened", .targets = kPosix, .args = {"@fifo_idle", "0", "1", "x"}, .err = exactly(kUsage)},
    {.name = "usage_stderr_closed", .targets = kPosix, .args = {}, .setup = {.err = Stream::closed}},
    // "failed printing to stderr": the report goes to the same broken stream and is lost.
    {.name = "usage_stderr_full", .targets = kPosix, .args = {}, .setup = {.err = Stream::dev_full}, .status = kFailure},
    {.name = "usage_stderr_broken_pipe", .targets = kPosix, .args = {}, .setup = {.err = Stream::broken_pipe}, .status = kFailure},
    // Part of the text fits under the file-size limit: the rest is refused, not dropped.
    {.name = "usage_stderr_file_size_limit", .targets = kPosix, .args = {}, .setup = {.err = Stream::file, .limits = {.file_size = 20}, .file_size_signal_ignored = true}, .status = kFailure, .err = exactly(kUsage.substr(0, 20))},

    // Three arguments: a run.
    {.name = "readme_sample", .targets = kAnyTarget, .args = {"samples/notes.txt", "ed0e06f6", "100"}, .out = kSampleMatch},
    {.name = "check_value_whole_file", .targets = kAnyTarget, .args = {"@check", "cbf43926", "9"}, .out = "zeroed from 9\n"},
    {.name = "check_value_chunk_3", .targets = kAnyTarget, .args = {"@check", "cbf43926", "3"}, .out = "zeroed from 9\n"},
    {.name = "matches_largest_first", .targets = kAnyTarget, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .out = kFourMatches},
    {.name = "bytes_after_last_chunk_ignored", .targets = kAnyTarget, .args = {"@tail_junk", "$crc:tail_zero_18", "4"}, .out = kFourMatches},
    {.name = "no_match", .targets = kAnyTarget, .args = {"@notes", "0", "100"}},
    {.name = "chunk_larger_than_file", .targets = kAnyTarget, .args = {"@notes", "ed0e06f6", "10000"}},
    {.name = "empty_file", .targets = kAnyTarget, .args = {"@empty", "0", "1"}},
    {.name = "relative_path", .targets = kAnyTarget, .args = {"notes", "ed0e06f6", "100"}, .out = kSampleMatch},
    {.name = "file_name_not_utf8", .targets = kPosix, .args = {"@check_\xe9", "cbf43926", "9"}, .out = "zeroed from 9\n"},
    {.name = "empty_file_name", .targets = kAnyTarget, .args = {"", "0", "1"}, .status = kFailure, .err = system_report("couldn't open file", kNotFound)},
    {.name = "dash_h_first_of_three_is_a_file", .targets = kAnyTarget, .args = {"-h", "0", "1"}, .status = kFailure, .err = system_report("couldn't open file", kNotFound)},
    {.name = "non_ascii_file_name", .targets = kAnyTarget, .args = {"@na\xc3\xafve \xe2\x82\xac\xf0\x9f\x98\x80.txt", "ed0e06f6", "100"}, .out = kSampleMatch},

    // Number rules, checksum (32 bits).
    {.name = "checksum_upper_case", .targets = kAnyTarget, .args = {"@notes", "ED0E06F6", "100"}, .out = kSampleMatch},
    {.name = "checksum_plus_sign", .targets = kAnyTarget, .args = {"@notes", "+ed0e06f6", "100"}, .out = kSampleMatch},
    {.name = "checksum_leading_zero", .targets = kAnyTarget, .args = {"@notes", "0ed0e06f6", "100"}, .out = kSampleMatch},
    {.name = "checksum_many_leading_zeros", .targets = kAnyTarget, .args = {"@notes", "+0000000000000000000ed0e06f6", "100"}, .out = kSampleMatch},
    {.name = "checksum_largest", .targets = kAnyTarget, .args = {"@notes", "FFFFFFFF", "100"}},
    {.name = "checksum_0x_prefix", .targets = kAnyTarget, .args = {"@notes", "0xed0e06f6", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_minus_one", .targets = kAnyTarget, .args = {"@notes", "-1", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_lone_plus", .targets = kAnyTarget, .args = {"@notes", "+", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_lone_minus", .targets = kAnyTarget, .args = {"@notes", "-", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_two_plus_signs", .targets = kAnyTarget, .args = {"@notes", "++1", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_empty", .targets = kAnyTarget, .args = {"@notes", "", "100"}, .status = kFailure, .err = report("bad checksum string", "empty")},
    {.name = "checksum_space_before", .targets = kAnyTarget, .args = {"@notes", " 1", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_space_after", .targets = kAnyTarget, .args = {"@notes", "1 ", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_33_bits", .targets = kAnyTarget, .args = {"@notes", "100000000", "100"}, .status = kFailure, .err = report("bad checksum string", "too large")},
    {.name = "checksum_nine_digits", .targets = kAnyTarget, .args = {"@notes", "123456789", "100"}, .status = kFailure, .err = report("bad checksum string", "too large")},
    {.name = "checksum_letter_before_overflow", .targets = kAnyTarget, .args = {"@notes", "12345678z", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_overflow_before_letter", .targets = kAnyTarget, .args = {"@notes", "100000000z", "100"}, .status = kFailure, .err = report("bad checksum string", "too large")},
    {.name = "checksum_fullwidth_digit", .targets = kAnyTarget, .args = {"@notes", "\xef\xbd\x86", "100"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "checksum_not_utf8", .targets = kPosix, .args = {"@notes", "\xff", "100"}, .status = kFailure, .err = report("bad checksum string")},
    {.name = "checksum_digit_then_not_utf8", .targets = kPosix, .args = {"@notes", "1\xff", "100"}, .status = kFailure, .err = report("bad checksum string")},
    {.name = "checksum_overlong_utf8", .targets = kPosix, .args = {"@notes", "+\xc0\xb1", "100"}, .status = kFailure, .err = report("bad checksum string")},

    // Number rules, chunk size (64 bits).
    {.name = "chunk_plus_sign", .targets = kAnyTarget, .args = {"@notes", "ed0e06f6", "+100"}, .out = kSampleMatch},
    {.name = "chunk_many_leading_zeros", .targets = kAnyTarget, .args = {"@notes", "ed0e06f6", "00000000000000000000100"}, .out = kSampleMatch},
    {.name = "chunk_empty", .targets = kAnyTarget, .args = {"@notes", "0", ""}, .status = kFailure, .err = report("bad chunk size string", "empty")},
    {.name = "chunk_minus_one", .targets = kAnyTarget, .args = {"@notes", "0", "-1"}, .status = kFailure, .err = report("bad chunk size string", "invalid digit")},
    {.name = "chunk_0x_prefix", .targets = kAnyTarget, .args = {"@notes", "0", "0x100"}, .status = kFailure, .err = report("bad chunk size string", "invalid digit")},
    {.name = "chunk_65_bits", .targets = kAnyTarget, .args = {"@notes", "0", "10000000000000000"}, .status = kFailure, .err = report("bad chunk size string", "too large")},
    {.name = "chunk_64_bits_then_letter", .targets = kAnyTarget, .args = {"@notes", "0", "ffffffffffffffffz"}, .status = kFailure, .err = report("bad chunk size string", "invalid digit")},
    {.name = "chunk_not_utf8", .targets = kPosix, .args = {"@notes", "0", "\xff"}, .status = kFailure, .err = report("bad chunk size string")},
    {.name = "chunk_2_pow_63", .targets = kAnyTarget, .args = {"@notes", "0", "8000000000000000"}, .status = kFailure, .err = report("capacity overflow")},
    {.name = "chunk_all_ones", .targets = kAnyTarget, .args = {"@empty", "0", "ffffffffffffffff"}, .status = kFailure, .err = report("capacity overflow")},
    {.name = "chunk_zero", .targets = kAnyTarget, .args = {"@notes", "ed0e06f6", "0"}, .status = kFailure, .err = report("attempt to divide by zero")},
    {.name = "chunk_zero_empty_file", .targets = kAnyTarget, .args = {"@empty", "0", "+000"}, .status = kFailure, .err = report("attempt to divide by zero")},

    // The order of failures: the first met in the run's order is reported.
    {.name = "missing_file_beats_bad_checksum", .targets = kAnyTarget, .args = {"@missing", "zz", "zz"}, .status = kFailure, .err = system_report("couldn't open file", kNotFound)},
    {.name = "missing_file_beats_zero_chunk", .targets = kAnyTarget, .args = {"@missing", "0", "0"}, .status = kFailure, .err = system_report("couldn't open file", kNotFound)},
    {.name = "directory_fails_at_open", .targets = kAnyTarget, .args = {"@dir", "zz", "0"}, .status = kFailure, .err = system_report("couldn't open file", kAnyCause)},
    {.name = "directory_fails_at_open_posix", .targets = kPosix, .args = {"@dir", "0", "1"}, .status = kFailure, .err = system_report("couldn't open file", "Is a directory*")},
    {.name = "bad_checksum_beats_bad_chunk", .targets = kAnyTarget, .args = {"@notes", "zz", "zz"}, .status = kFailure, .err = report("bad checksum string", "invalid digit")},
    {.name = "bad_checksum_beats_zero_chunk", .targets = kAnyTarget, .args = {"@notes", "", "0"}, .status = kFailure, .err = report("bad checksum string", "empty")},
    {.name = "unicode_checksum_beats_chunk", .targets = kPosix, .args = {"@notes", "\xff", "\xff"}, .status = kFailure, .err = report("bad checksum string")},
    {.name = "bad_chunk_beats_zero_chunk", .targets = kAnyTarget, .args = {"@notes", "0", "0z"}, .status = kFailure, .err = report("bad chunk size string", "invalid digit")},
    // /proc/version would fail the length check and /proc/self/mem the read:
    // both come after making `zeros` and the zero check.
    {.name = "capacity_overflow_before_read", .targets = kPosix, .args = {"/proc/version", "0", "8000000000000000"}, .setup = {.needs_path = "/proc/version"}, .status = kFailure, .err = report("capacity overflow")},
    {.name = "zero_chunk_before_read", .targets = kPosix, .args = {"/proc/version", "0", "0"}, .setup = {.needs_path = "/proc/version"}, .status = kFailure, .err = report("attempt to divide by zero")},
    {.name = "zero_chunk_before_read_error", .targets = kPosix, .args = {"/proc/self/mem", "0", "0"}, .setup = {.needs_path = "/proc/self/mem"}, .status = kFailure, .err = report("attempt to divide by zero")},

    // Loading the file: special files whose size query disagrees with their content.
    {.name = "proc_file_grew", .targets = kPosix, .args = {"/proc/version", "0", "1"}, .setup = {.needs_path = "/proc/version"}, .status = kFailure, .err = report("assertion failed: input.len() == in_len")},
    {.name = "sysfs_file_shrank", .targets = kPosix, .args = {"/sys/devices/system/cpu/online", "0", "1"}, .setup = {.needs_path = "/sys/devices/system/cpu/online"}, .status = kFailure, .err = report("assertion failed: input.len() == in_len")},
    {.name = "device_without_content", .targets = kPosix, .args = {"/dev/null", "0", "1"}, .setup = {.needs_path = "/dev/null"}},
    // Size 0 and content without end: the read must stop once it is past the size.
    {.name = "device_without_end", .targets = kPosix, .args = {"/dev/zero", "0", "1"}, .setup = {.needs_path = "/dev/zero"}, .status = kFailure, .err = report("assertion failed: input.len() == in_len")},
    {.name = "fifo_with_content", .targets = kPosix, .args = {"@fifo_fed", "0", "1"}, .setup = {.fifo_feed = "written after the size query\n"}, .status = kFailure, .err = report("assertion failed: input.len() == in_len")},
    {.name = "fifo_empty", .targets = kPosix, .args = {"@fifo_fed", "0", "1"}, .setup = {.fifo_feed = ""}},
    // Offset 0 of a process's own memory is never mapped: reading it fails.
    {.name = "read_error", .targets = kPosix, .args = {"/proc/self/mem", "0", "1"}, .setup = {.needs_path = "/proc/self/mem"}, .status = kFailure, .err = system_report("couldn't read file", kAnyCause)},
    {.name = "permission_denied", .targets = kPosix, .args = {"@locked", "0", "1"}, .setup = {.as_nobody = true}, .status = kFailure, .err = system_report("couldn't open file", "*permission denied*")},
    // Opening, refused by the system for each of its reasons; the category
    // closing the cause is the tool's own.
    {.name = "path_through_a_file", .targets = kPosix, .args = {"@notes/x", "0", "1"}, .status = kFailure, .err = report("couldn't open file", "Not a directory (os error 20, not a directory)")},
    {.name = "symbolic_link_loop", .targets = kPosix, .args = {"@loop", "0", "1"}, .status = kFailure, .err = report("couldn't open file", "Too many levels of symbolic links (os error 40, filesystem loop)")},
    {.name = "file_name_too_long", .targets = kPosix, .args = {"@" + std::string(256, 'n'), "0", "1"}, .status = kFailure, .err = report("couldn't open file", "File name too long (os error 36, invalid filename)")},
    {.name = "socket", .targets = kPosix, .args = {"@socket", "0", "1"}, .status = kFailure, .err = report("couldn't open file", "No such device or address (os error 6, other error)")},
    // Started without standard input, the file opens as descriptor 0; with
    // no descriptor allowed above 2 it cannot be moved off the standard
    // streams, and the open fails rather than have lines written into it.
    {.name = "file_cannot_leave_standard_descriptors", .targets = kPosix, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.in_closed = true, .limits = {.open_files = 3}, .needs_unsanitized = true}, .status = kFailure, .err = report("couldn't open file", "Invalid argument (os error 22, invalid input)")},

    // Standard streams.
    {.name = "stdout_full_with_match", .targets = kPosix, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.out = Stream::dev_full}, .status = kFailure, .err = system_report("failed printing to stdout", "No space left on device*28*")},
    {.name = "stdout_full_without_match", .targets = kPosix, .args = {"@notes", "0", "100"}, .setup = {.out = Stream::dev_full}},
    {.name = "stdout_broken_pipe", .targets = kPosix, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.out = Stream::broken_pipe}, .status = kFailure, .err = system_report("failed printing to stdout", "Broken pipe*32*")},
    {.name = "stdout_closed_with_match", .targets = kPosix, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .setup = {.out = Stream::closed}},
    {.name = "stderr_closed_failure", .targets = kPosix, .args = {"@missing", "0", "1"}, .setup = {.err = Stream::closed}, .status = kFailure},
    // Open but refusing writes is a failure, not a missing stream.
    {.name = "stdout_read_only", .targets = kPosix, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.out = Stream::read_only}, .status = kFailure, .err = system_report("failed printing to stdout", "Bad file descriptor*9*")},
    {.name = "stdout_read_only_without_match", .targets = kPosix, .args = {"@notes", "0", "100"}, .setup = {.out = Stream::read_only}},
    // Writes that fail part-way: what was written stays, the rest is a failure.
    {.name = "stdout_file_size_limit", .targets = kPosix, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .setup = {.out = Stream::file, .limits = {.file_size = 20}, .file_size_signal_ignored = true}, .status = kFailure, .out = kFourMatches.substr(0, 20), .err = report("failed printing to stdout", "File too large (os error 27)")},
    {.name = "stdout_reader_leaves_mid_output", .targets = kPosix, .args = {"@zeros_256k", "$crc:zeros_256k", "1"}, .setup = {.out = Stream::reader_leaves, .reader_leaves_after = 5000}, .status = kFailure, .out = lines_from_down_to(0x40000, 0x40000 - 400, 1).substr(0, 5000), .err = report("failed printing to stdout", "Broken pipe (os error 32)")},
    // More lines than a pipe holds, into a non-blocking pipe read late: all arrive.
    {.name = "stdout_nonblocking_slow_reader", .targets = kPosix, .args = {"@zeros_8k", "$crc:zeros_8k", "1"}, .setup = {.out = Stream::slow_nonblocking_pipe}, .out = lines_from_down_to(0x2000, 1, 1)},
    // Started without any standard stream, the file lands on descriptor 0-2;
    // the result lines must not go into it (checked after every row).
    {.name = "all_standard_streams_closed", .targets = kPosix, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .setup = {.all_standard_closed = true}},

    // Memory: the file, the chunk and the candidates take none, so what fits
    // a 256 MiB address space runs whatever their size.
    {.name = "largest_chunk_takes_no_memory", .targets = kAnyTarget, .args = {"@notes", "0", "7fffffffffffffff"}},
    {.name = "file_larger_than_memory_chunk_1", .targets = kPosix, .args = {"@sparse_300m", "$crc:sparse_300m", "1"}, .setup = {.limits = {.address_space = kMemoryLimit}, .needs_unsanitized = true}, .out = "zeroed from 12c00000\n"},
    {.name = "file_larger_than_memory_chunk_100000", .targets = kPosix, .args = {"@sparse_300m", "$crc:sparse_300m_from_100000", "100000"}, .setup = {.limits = {.address_space = kMemoryLimit}, .needs_unsanitized = true}, .out = lines_from_down_to(0x12b00000, 0x100000, 0x100000)},
    // Out of memory for real: the address space one page short of what the
    // run needs, so its last mapping is refused. Without a match that is the
    // read buffer; with one, the first page of matches.
    {.name = "out_of_memory_for_read_buffer", .targets = kPosix, .args = {"@zeros_256k", "0", "1000"}, .setup = {.address_space_one_page_short = true, .needs_unsanitized = true}, .status = kAborted, .err = exactly("memory allocation of 262144 bytes failed\n")},
    {.name = "out_of_memory_for_matches", .targets = kPosix, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.address_space_one_page_short = true, .needs_unsanitized = true}, .status = kAborted, .err = exactly("memory allocation of 65536 bytes failed\n")},
    // The longest file there can be is read, not refused as too long: still
    // reading (holes) and silent when stopped.
    {.name = "longest_file_is_read", .targets = kAnyTarget, .args = {"@largest", "0", "1000"}, .setup = {.needs_fixture = "largest", .still_running_after = std::chrono::seconds(2)}},

    // Windows: what differs there. The closed, full and broken streams come
    // from the host under Wine; the launcher arranges what no shell can.
    {.name = "windows_directory", .targets = kWindows, .args = {"@dir", "0", "1"}, .status = kFailure, .err = system_report("couldn't open file", windows_code("5, permission denied"))},
    {.name = "windows_relative_path_with_backslashes", .targets = kWindows, .args = {"samples\\notes.txt", "ed0e06f6", "100"}, .out = kSampleMatch},
    {.name = "windows_missing_file", .targets = kWindows, .args = {"@missing", "0", "1"}, .status = kFailure, .err = system_report("couldn't open file", windows_code("2, not found"))},
    {.name = "windows_missing_folder", .targets = kWindows, .args = {"@missing\\notes", "0", "1"}, .status = kFailure, .err = system_report("couldn't open file", windows_code("3, not found"))},
    {.name = "windows_file_held_open_for_writing", .targets = kWindows, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.win32_launch = {"--hold-for-writing", "@notes"}}, .out = kSampleMatch},
    {.name = "windows_file_locked", .targets = kWindows, .args = {"@notes", "0", "1"}, .setup = {.win32_launch = {"--hold-exclusively", "@notes"}}, .status = kFailure, .err = system_report("couldn't open file", windows_code("32, resource busy"))},
    // Compared byte for byte: a CR before any line feed would show.
    {.name = "windows_lines_end_in_bare_line_feed", .targets = kWindows, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .out = kFourMatches},
    {.name = "windows_usage_ends_in_bare_line_feeds", .targets = kWindows, .args = {"1", "2"}, .err = exactly(kUsage)},
    {.name = "windows_stdout_missing", .targets = kWindows, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .setup = {.win32_launch = {"--no-stdout"}}},
    {.name = "windows_stderr_missing_failure", .targets = kWindows, .args = {"@missing", "0", "1"}, .setup = {.win32_launch = {"--no-stderr"}}, .status = kFailure},
    {.name = "windows_usage_stderr_missing", .targets = kWindows, .args = {}, .setup = {.win32_launch = {"--no-stderr"}}},
    {.name = "windows_stdout_closed_pipe", .targets = kWindows, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.win32_launch = {"--closed-pipe-stdout"}}, .status = kFailure, .err = system_report("failed printing to stdout", windows_code("23?"))},
    {.name = "windows_stdout_closed_pipe_without_match", .targets = kWindows, .args = {"@notes", "0", "100"}, .setup = {.win32_launch = {"--closed-pipe-stdout"}}},
    // Wine hands a program started with a closed descriptor a handle whose
    // writes fail as invalid: that counts as written.
    {.name = "windows_stdout_invalid_handle", .targets = kWindows, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .setup = {.out = Stream::closed}},
    {.name = "windows_stderr_invalid_handle_failure", .targets = kWindows, .args = {"@missing", "0", "1"}, .setup = {.err = Stream::closed}, .status = kFailure},
    // 232 on Windows, 233 under Wine.
    {.name = "windows_stdout_broken_pipe", .targets = kWindows, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.out = Stream::broken_pipe}, .status = kFailure, .err = system_report("failed printing to stdout", windows_code("23?"))},
    {.name = "windows_stdout_full", .targets = kWindows, .args = {"@notes", "ed0e06f6", "100"}, .setup = {.out = Stream::dev_full}, .status = kFailure, .err = system_report("failed printing to stdout", windows_code("112"))},
    {.name = "windows_usage_stderr_full", .targets = kWindows, .args = {}, .setup = {.err = Stream::dev_full}, .status = kFailure},
    {.name = "windows_usage_stderr_broken_pipe", .targets = kWindows, .args = {}, .setup = {.err = Stream::broken_pipe}, .status = kFailure},
    {.name = "windows_usage_stderr_invalid_handle", .targets = kWindows, .args = {}, .setup = {.err = Stream::closed}},
    // A file-size limit on the host: Wine writes what fits, then refuses the
    // rest with ERROR_GEN_FAILURE (31), its code for EFBIG.
    {.name = "windows_stdout_file_size_limit", .targets = kWindows, .args = {"@tail_zero", "$crc:tail_zero", "4"}, .setup = {.out = Stream::file, .limits = {.file_size = 20}, .file_size_signal_ignored = true}, .status = kFailure, .out = kFourMatches.substr(0, 20), .err = system_report("failed printing to stdout", windows_code("31"))},
    {.name = "windows_usage_stderr_file_size_limit", .targets = kWindows, .args = {}, .setup = {.err = Stream::file, .limits = {.file_size = 20}, .file_size_signal_ignored = true}, .status = kFailure, .err = exactly(kUsage.substr(0, 20))},
    // The same code as for a reader gone from the start.
    {.name = "windows_stdout_reader_leaves_mid_output", .targets = kWindows, .args = {"@zeros_256k", "$crc:zeros_256k", "1"}, .setup = {.out = Stream::reader_leaves, .reader_leaves_after = 5000}, .status = kFailure, .out = lines_from_down_to(0x40000, 0x40000 - 400, 1).substr(0, 5000), .err = system_report("failed printing to stdout", windows_code("23?"))},
    // A device opens but has no size: the size query fails, before any number is read.
    {.name = "windows_device_has_no_size", .targets = kWindows, .args = {"NUL", "zz", "0"}, .status = kFailure, .err = system_report("couldn't read metadata", kAnyCause)},
    // Wine opens the host's files: a read refused by the host (see read_error)
    // reaches the program as ERROR_NOT_READY.
    {.name = "windows_read_error", .targets = kWindows, .args = {"/proc/self/mem", "0", "1"}, .setup = {.needs_path = "/proc/self/mem"}, .status = kFailure, .err = system_report("couldn't read file", windows_code("21, input/output error"))},
    // Arguments arrive as UTF-16: an unpaired surrogate is not Unicode.
    {.name = "windows_checksum_lone_high_surrogate", .targets = kWindows, .args = {"@notes", "1\\ud800", "100"}, .setup = {.win32_launch = {"--escapes"}}, .status = kFailure, .err = report("bad checksum string")},
    {.name = "windows_checksum_lone_low_surrogate", .targets = kWindows, .args = {"@notes", "\\udc00", "100"}, .setup = {.win32_launch = {"--escapes"}}, .status = kFailure, .err = report("bad checksum string")},
    {.name = "windows_chunk_high_surrogate_at_end", .targets = kWindows, .args = {"@notes", "0", "100\\ud83d"}, .setup = {.win32_launch = {"--escapes"}}, .status = kFailure, .err = report("bad chunk size string")},
    {.name = "windows_chunk_surrogate_pair_is_unicode", .targets = kWindows, .args = {"@notes", "0", "\\ud83d\\ude00"}, .setup = {.win32_launch = {"--escapes"}}, .status = kFailure, .err = report("bad chunk size string", "invalid digit")},
    {.name = "windows_escaped_arguments_still_match", .targets = kWindows, .args = {"@notes", "\\u0065d0e06f6", "100"}, .setup = {.win32_launch = {"--escapes"}}, .out = kSampleMatch},
};
// clang-format on

// ---------------------------------------------------------------------------
// Fixtures: made once per test program run in a fresh temporary folder.

std::string bytes_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class FixtureFolder : public ::testing::Environment {
 public:
  static const FixtureFolder& get() { return *instance_; }

  const fs::path& root() const { return root_; }

  // The CRC-32 of a fixture, or of a variant of one named in the test.
  std::optional<std::uint32_t> crc(const std::string& name) const {
    if (auto found = crcs_.find(name); found != crcs_.end()) return found->second;
    if (const std::string* content = bytes(name)) {
      return tailseek::testing::reference_crc32(std::as_bytes(std::span(*content)));
    }
    return std::nullopt;
  }

  // The bytes of a regular fixture file, or nothing for special ones.
  const std::string* bytes(const std::string& name) const {
    auto found = contents_.find(name);
    return found == contents_.end() ? nullptr : &found->second;
  }

  void SetUp() override {
    // A feeding write into a FIFO whose reader died must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // The child's descriptors 0-2 are set up by number: the test's own must be taken.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    }

    std::string templ = (fs::temp_directory_path() / "tailseek-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
    root_ = templ;
    instance_ = this;

    const std::string zeros(14, '\0');
    add("empty", "");
    add("check", "123456789");
    add("check_\xe9", "123456789");  // a name that is not UTF-8
    add("tail_zero", "abcd" + zeros.substr(0, 12));
    add("tail_zero_18", "abcd" + zeros);
    add("tail_junk", "abcd" + zeros.substr(0, 12) + "xy");
    const std::string sample = bytes_of_file(fs::path(TAILSEEK_SAMPLES_DIR) / "notes.txt");
    ASSERT_FALSE(sample.empty()) << "sample file missing under " << TAILSEEK_SAMPLES_DIR;
    add("notes", sample);
    fs::create_directory(root_ / "samples");
    add("samples/notes.txt", sample);
    fs::create_directory(root_ / "dir");
    add("na\xc3\xafve \xe2\x82\xac\xf0\x9f\x98\x80.txt", sample);
    ASSERT_EQ(::mkfifo((root_ / "fifo_idle").c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(::mkfifo((root_ / "fifo_fed").c_str(), 0600), 0) << std::strerror(errno);
    add("zeros_8k", std::string(8192, '\0'));
    add("zeros_256k", std::string(std::size_t{256} << 10, '\0'));
    fs::create_symlink("loop", root_ / "loop");
    make_socket("socket");
    make_largest_file("largest");
    // 300 MiB, more than the children's address space: 4 KiB of bytes, holes
    // (no disk space), and a last byte that is not zero, so that with the
    // file's own CRC only X = its length matches at chunk size 1; and with
    // the CRC of the file zeroed from 0x100000, every MiB from 0x100000 to
    // 0x12b00000.
    {
      std::string head(4096, '\0');
      for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<char>(1 + i % 253);
      constexpr std::uint64_t kSize = 300 * kMiB;
      const fs::path big = root_ / "sparse_300m";
      write_file(big, head);
      fs::resize_file(big, kSize - 1);
      std::ofstream(big, std::ios::binary | std::ios::app) << 'x';
      ASSERT_EQ(fs::file_size(big), kSize);
      const std::uint32_t head_crc =
          tailseek::testing::reference_crc32(std::as_bytes(std::span(head)));
      const std::uint32_t to_last_byte =
          tailseek::testing::reference_crc32_after_zeros(head_crc, kSize - head.size() - 1);
      crcs_["sparse_300m"] =
          tailseek::testing::reference_crc32(std::as_bytes(std::span("x", 1)), to_last_byte);
      crcs_["sparse_300m_from_100000"] =
          tailseek::testing::reference_crc32_after_zeros(head_crc, kSize - head.size());
    }
  }

  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
    if (!largest_folder_.empty()) fs::remove_all(largest_folder_, ignored);
  }

  // Why a fixture could not be made here, or nothing when it is there.
  std::optional<std::string> missing(const std::string& name) const {
    if (auto found = missing_.find(name); found != missing_.end()) return found->second;
    return std::nullopt;
  }

 private:
  void add(const std::string& name, const std::string& bytes) {
    write_file(root_ / name, bytes);
    contents_[name] = bytes;
  }

  // A socket in the file system: open() refuses it.
  void make_socket(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root_ / name).string();
    ASSERT_LT(path.size(), sizeof address.sun_path) << "temporary folder's path too long";
    path.copy(address.sun_path, path.size());
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0) << std::strerror(errno);
    ASSERT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }

  // A file of 2^63 - 1 bytes, the longest a file may be: a hole, so it
  // takes no space. Most disk file systems stop far below (ext4 at 16 TiB);
  // tmpfs takes it, so /dev/shm is tried first. The fixture is a link to it.
  void make_largest_file(const std::string& name) {
    constexpr off_t kLongest = std::numeric_limits<off_t>::max();
    std::string tried;
    for (const fs::path& where : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
      std::string templ = (where / "tailseek-largest-XXXXXX").string();
      if (::mkdtemp(templ.data()) == nullptr) continue;
      const fs::path file = fs::path(templ) / "largest";
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const bool sized = fd >= 0 && ::ftruncate(fd, kLongest) == 0;
      tried += (tried.empty() ? "" : ", ") + where.string() + " (" + std::strerror(errno) + ")";
      if (fd >= 0) ::close(fd);
      if (sized) {
        largest_folder_ = templ;
        fs::create_symlink(file, root_ / name);
        return;
      }
      std::error_code ignored;
      fs::remove_all(templ, ignored);
    }
    missing_[name] = "no file system here holds a file of 2^63 - 1 bytes; tried " + tried;
  }

  int socket_ = -1;  // bound to fixture "socket" until the end of the run
  fs::path largest_folder_;
  std::map<std::string, std::string> missing_;

  static inline FixtureFolder* instance_ = nullptr;
  fs::path root_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, std::uint32_t> crcs_;  // of fixtures too large to hold
};

[[maybe_unused]] const auto* const kFixtureEnvironment =
    ::testing::AddGlobalTestEnvironment(new FixtureFolder);

// A path as the program under test spells it: a Windows program sees the
// host's root as drive Z:.
std::string path_for_target(const fs::path& path) {
  if (settings().target != kWindows) return path.string();
  std::string text = "Z:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// A folder only the test can change, which user nobody may enter, holding a
// copy of the program and the fixture "locked" with no permissions at all:
// as root, file modes don't stop reading, so the child runs as nobody.
class NobodyFolder {
 public:
  explicit NobodyFolder(const fs::path& exe) {
    std::string templ = (fs::temp_directory_path() / "tailseek-nobody-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return;
    root_ = templ;
    fs::permissions(root_, fs::perms(0755));
    exe_ = root_ / exe.filename();
    fs::copy_file(exe, exe_);
    fs::permissions(exe_, fs::perms(0755));
    write_file(root_ / "locked", "secret\n");
    fs::permissions(root_ / "locked", fs::perms::none);
  }
  NobodyFolder(const NobodyFolder&) = delete;
  NobodyFolder& operator=(const NobodyFolder&) = delete;
  ~NobodyFolder() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  bool ready() const { return !root_.empty(); }
  const fs::path& root() const { return root_; }
  const fs::path& exe() const { return exe_; }

 private:
  fs::path root_;
  fs::path exe_;
};

constexpr const char* kAsNobody[] = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// Why the test process cannot run a child as nobody, or nothing when it can.
std::optional<std::string> cannot_run_as_nobody() {
  if (!settings().launcher.empty()) return "the child runs under a launcher";
  if (::geteuid() != 0) return std::nullopt;  // already a user that modes apply to
  const auto setpriv = find_in_path("setpriv");
  if (!setpriv) return "setpriv is not installed";
  ChildRequest probe{.argv = {*setpriv}, .cwd = "/"};
  probe.argv.insert(probe.argv.end(), std::begin(kAsNobody), std::end(kAsNobody));
  probe.argv.push_back("/bin/true");
  if (run_child(probe, std::chrono::seconds(10)).status != 0) {
    return "setpriv cannot switch to user nobody here";
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The test

// Whether all of `text` fits `pattern`, in which '*' stands for any run of
// characters and '?' for any one character, neither crossing a line end;
// every other character stands for itself.
bool glob_match(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0;; ++skip) {
      if (glob_match(text.substr(skip), pattern.substr(1))) return true;
      if (skip == text.size() || text[skip] == '\n') return false;
    }
  }
  if (text.empty()) return false;
  const bool one_fits =
      pattern.front() == '?' ? text.front() != '\n' : text.front() == pattern.front();
  return one_fits && glob_match(text.substr(1), pattern.substr(1));
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// The pattern rows lean on this: it must also say no.
TEST(GlobMatch, MatchesWholeLinesOnly) {
  EXPECT_TRUE(glob_match("a: x not found y\n", "a: *not found*\n"));
  EXPECT_TRUE(glob_match("a: \n", "a: *\n"));
  EXPECT_FALSE(glob_match("a: \n", "a: ?*\n"));
  EXPECT_FALSE(glob_match("a: x\n", "a: *not found*\n"));
  EXPECT_FALSE(glob_match("a: x\nnot found\n", "a: *not found*\n"));
  EXPECT_FALSE(glob_match("a: not found\nmore", "a: *not found*\n"));
}

// Why a POSIX-only row does not run against the Windows program.
std::string why_posix_only(const Row& row) {
  const Setup& setup = row.setup;
  const auto names = [&](std::string_view part) {
    return std::any_of(row.args.begin(), row.args.end(),
                       [&](const std::string& arg) { return arg.find(part) != arg.npos; });
  };
  if (setup.needs_path != nullptr) return setup.needs_path + " is a POSIX system file"s;
  if (setup.fifo_feed != nullptr || names("@fifo")) {
    return "FIFOs are POSIX files (and Windows' size query refuses pipes)";
  }
  if (setup.address_space_one_page_short || setup.limits.address_space != 0) {
    return "an address-space limit applies to Wine, which reserves gigabytes as it starts: "
           "one page short of what a run needs, Wine fails to start the program at all";
  }
  if (setup.limits.file_size != 0) {
    return "Wine reports the refused write with a code of its own; the windows_*file_size* "
           "rows expect it";
  }
  if (setup.limits.open_files != 0) return "descriptor limits are POSIX";
  if (setup.as_nobody) {
    return "file modes and user nobody are POSIX; windows_file_locked has a file that won't open";
  }
  if (setup.all_standard_closed || setup.in_closed) {
    return "descriptors 0 to 2 are POSIX; Windows has handles";
  }
  if (setup.out != Stream::captured || setup.err != Stream::captured) {
    return "Wine turns these host streams into Windows errors of its own, which the "
           "windows_std* and windows_usage_std* rows expect";
  }
  if (std::any_of(row.args.begin(), row.args.end(), [](const std::string& arg) {
        return std::any_of(arg.begin(), arg.end(), [](char c) { return (c & 0x80) != 0; });
      })) {
    return "bytes that are not UTF-8 cannot reach a program whose command line is UTF-16; the "
           "windows_*surrogate* rows pass arguments that are not Unicode";
  }
  return "it expects POSIX's own error text; a windows_* row expects Windows' own";
}

std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

constexpr std::uint64_t kLargestProbedAddressSpace = std::uint64_t{4} << 30;

// The least address space, in whole pages, in which `request` runs to status
// 0; nothing when it fails even in kLargestProbedAddressSpace. A bisection:
// below what the loader needs the child does not start at all, and from
// there up it gets as far as its first refused mapping.
std::optional<std::uint64_t> least_address_space(ChildRequest request) {
  const auto succeeds = [&](std::uint64_t bytes) {
    request.limits.address_space = bytes;
    const ChildOutcome outcome = run_child(request, settings().timeout);
    return outcome.start_error.empty() && !outcome.timed_out && outcome.status == 0;
  };
  std::uint64_t fails = 0;
  std::uint64_t works = std::uint64_t{64} << 20;
  while (!succeeds(works)) {
    if (works >= kLargestProbedAddressSpace) return std::nullopt;
    fails = works;
    works *= 2;
  }
  const std::uint64_t page = page_size();
  while (works - fails > page) {
    const std::uint64_t middle = (fails + (works - fails) / 2) / page * page;
    (succeeds(middle) ? works : fails) = middle;
  }
  return works;
}

// Wine now and then ends as it starts, before the program runs: status 1
// and nothing written. CI saw it once, after 15 ms where a start of the
// program takes about 90; over 2,000 starts after it did not show it again.
// The program ends with 0 or 101, or by a signal, and no row expects status
// 1, so under Wine such an end is taken for Wine's own and the row is
// started once more. A second such end fails the row as any wrong status
// does.
constexpr int kWineEndedAtStart = 1;
bool wine_ended_at_start(const ChildOutcome& outcome, const Row& row) {
  return row.status != kWineEndedAtStart && outcome.start_error.empty() && !outcome.timed_out &&
         outcome.status == kWineEndedAtStart && outcome.out.empty() && outcome.err.empty();
}

class CommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLine, Row) {
  const Row& row = GetParam();
  const Settings& s = settings();
  const FixtureFolder& fixtures = FixtureFolder::get();

  ASSERT_NE(s.target, kUnknownTarget) << "TAILSEEK_TARGET must be posix or windows";
  if ((row.targets & s.target) == 0) {
    if (s.target == kWindows) GTEST_SKIP() << "POSIX only: " << why_posix_only(row);
    GTEST_SKIP() << "Windows only: run with TAILSEEK_TARGET=windows against tailseek.exe";
  }
  check_engine_level();  // where CTest runs the table at an engine level (engine_level.hpp)
  if (IsSkipped() || HasFatalFailure()) return;
#ifdef TAILSEEK_SANITIZED
  if (row.setup.needs_unsanitized) {
    if (row.setup.limits.open_files != 0) {
      GTEST_SKIP() << "the sanitizers' runtime opens files of its own as it starts: with no "
                      "descriptor to spare, a sanitized program hangs";
    }
    GTEST_SKIP() << "an address-space limit cannot hold a sanitized program: its runtime "
                    "reserves terabytes of shadow memory at start";
  }
#endif
  if (row.setup.needs_path != nullptr && ::access(row.setup.needs_path, R_OK) != 0) {
    GTEST_SKIP() << row.setup.needs_path << " is not readable on this machine";
  }
  if (row.setup.needs_fixture != nullptr) {
    if (auto why = fixtures.missing(row.setup.needs_fixture)) GTEST_SKIP() << *why;
  }
  if ((row.setup.address_space_one_page_short || row.setup.limits.open_files != 0) &&
      !s.launcher.empty()) {
    GTEST_SKIP() << "under a launcher, the limit would be the launcher's as much as the program's";
  }

  fs::path exe = s.exe;
  fs::path folder = fixtures.root();
  std::optional<NobodyFolder> nobody;
  std::vector<std::string> argv = s.launcher;
  if (row.setup.as_nobody) {
    if (auto reason = cannot_run_as_nobody()) GTEST_SKIP() << "cannot run as nobody: " << *reason;
    nobody.emplace(exe);
    ASSERT_TRUE(nobody->ready()) << "making a folder for user nobody: " << std::strerror(errno);
    folder = nobody->root();
    exe = nobody->exe();
    if (::geteuid() == 0) {
      argv.push_back(*find_in_path("setpriv"));
      argv.insert(argv.end(), std::begin(kAsNobody), std::end(kAsNobody));
    }
  }
  if (!row.setup.win32_launch.empty()) {
    if (s.win32_launcher.empty()) GTEST_SKIP() << "TAILSEEK_WIN32_LAUNCHER is not set";
    argv.push_back(s.win32_launcher);
    for (const std::string& option : row.setup.win32_launch) {
      argv.push_back(option.starts_with("@") ? path_for_target(folder / option.substr(1)) : option);
    }
    argv.push_back("--");
    argv.push_back(path_for_target(fs::absolute(exe)));
  } else {
    argv.push_back(exe.string());
  }
  if (argv.front().find('/') == std::string::npos) {
    const auto found = find_in_path(argv.front());
    ASSERT_TRUE(found) << argv.front() << " is not on PATH";
    argv.front() = *found;
  }

  std::vector<std::string> inputs;  // fixture files the row names
  for (const std::string& arg : row.args) {
    if (arg.starts_with("@")) {
      inputs.push_back(arg.substr(1));
      argv.push_back(path_for_target(folder / arg.substr(1)));
    } else if (arg.starts_with("$crc:")) {
      const auto crc = fixtures.crc(arg.substr(5));
      ASSERT_TRUE(crc) << "no fixture " << arg.substr(5);
      argv.push_back(hex(*crc));
    } else {
      argv.push_back(arg);
      if (fixtures.bytes(arg) != nullptr) inputs.push_back(arg);  // a relative path
    }
  }

  ChildRequest request{.argv = argv,
                       .cwd = folder,
                       .out = row.setup.out,
                       .err = row.setup.err,
                       .reader_leaves_after = row.setup.reader_leaves_after,
                       .in_closed = row.setup.in_closed,
                       .all_standard_closed = row.setup.all_standard_closed,
                       .limits = row.setup.limits,
                       .file_size_signal_ignored = row.setup.file_size_signal_ignored,
                       .fifo_feed = row.setup.fifo_feed,
                       .fifo = fixtures.root() / "fifo_fed"};
  if (row.setup.address_space_one_page_short) {
    const auto least = least_address_space(request);
    ASSERT_TRUE(least) << "the run does not succeed in any address space up to "
                       << (kLargestProbedAddressSpace >> 20) << " MiB";
    request.limits.address_space = *least - page_size();
  }
  const bool stopped = row.setup.still_running_after.count() != 0;
  const auto timeout = stopped ? row.setup.still_running_after : s.timeout;
  ChildOutcome outcome = run_child(request, timeout);
  if (s.target == kWindows && !s.launcher.empty() && wine_ended_at_start(outcome, row)) {
    std::cout << row.name << ": Wine ended with status 1 before the program wrote anything; "
              << "starting it once more\n";
    outcome = run_child(request, timeout);
  }

  ASSERT_EQ(outcome.start_error, "");
  if (stopped) {
    ASSERT_TRUE(outcome.timed_out)
        << "ended within " << row.setup.still_running_after.count() << " s, with status "
        << outcome.status << " and stderr: " << outcome.err;
  } else {
    ASSERT_FALSE(outcome.timed_out)
        << "still running after " << s.timeout.count() << " s; stderr so far: " << outcome.err;
    EXPECT_EQ(outcome.status, row.status);
  }
  EXPECT_EQ(outcome.out, row.out);
  if (row.err.is_pattern) {
    EXPECT_TRUE(glob_match(outcome.err, row.err.text))
        << "stderr: " << ::testing::PrintToString(outcome.err)
        << "\ndoes not match: " << ::testing::PrintToString(row.err.text);
  } else {
    EXPECT_EQ(outcome.err, row.err.text);
  }
  for (const std::string& name : inputs) {
    if (const std::string* bytes = fixtures.bytes(name)) {
      EXPECT_EQ(bytes_of_file(fixtures.root() / name), *bytes) << "input " << name << " changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
