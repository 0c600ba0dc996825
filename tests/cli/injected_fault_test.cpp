// The whole run against a platform that fails on purpose: read errors, a file
// changing under the reader, refused size queries, refused or missing
// standard streams and an allocator that runs out. Each fault must end the run
// the one way the tool promises, with nothing printed that should not be.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crc32_reference.hpp"
#include "driver.hpp"
#include "fake_platform.hpp"
#include "reporting.hpp"

namespace tailseek {
namespace {

using testing::FakePlatform;
using testing::ProcessAborted;
using testing::ProcessExited;

// How a run ended, as a script calling the tool would see it.
struct RunEnd {
  enum Kind { exited, aborted } kind;
  int status;  // for `exited`; returning from the driver is status 0
  bool operator==(const RunEnd&) const = default;
};
constexpr RunEnd kSuccess{RunEnd::exited, 0};
constexpr RunEnd kFailure{RunEnd::exited, 101};
constexpr RunEnd kAbort{RunEnd::aborted, 0};

void PrintTo(const RunEnd& end, std::ostream* os) {
  *os << (end.kind == RunEnd::aborted ? "abort" : "exit ") << end.status;
}

RunEnd run(FakePlatform& platform, std::vector<std::string> arguments,
           const RunSettings& settings = {}) {
  arguments.insert(arguments.begin(), "tailseek");
  std::vector<NativeString> native;  // UTF-16 on Windows
  native.reserve(arguments.size());
  for (const std::string& argument : arguments) native.push_back(native_string(argument));
  try {
    run_tailseek(platform, native, settings);
    return kSuccess;
  } catch (const ProcessExited& exited) {
    return {RunEnd::exited, exited.status};
  } catch (const ProcessAborted&) {
    return kAbort;
  }
}

// 4000 bytes: 1000 non-zero ones, then zeros. With chunk size 0x100 there are
// 15 candidates (0x100 to 0xf00); every one from 0x400 up leaves the file as
// it is, so with the file's own CRC as target 12 lines are printed, all in
// one write.
std::string file_with_zero_tail() {
  std::string content(4000, '\0');
  for (std::size_t i = 0; i < 1000; ++i) content[i] = static_cast<char>(1 + i % 251);
  return content;
}

constexpr std::size_t kFileSize = 4000;
constexpr std::size_t kLineCount = 12;

std::string target_of(const std::string& content) {
  const auto crc = testing::reference_crc32(std::as_bytes(std::span(content)));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  return hex;
}

// The first `n` of the lines the full run prints.
std::string first_lines(std::size_t n) {
  std::string lines;
  for (std::size_t i = 0; i < n; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "zeroed from %zx\n", (0xf - i) * 0x100);
    lines += line;
  }
  return lines;
}

std::size_t writes_to(const FakePlatform& platform, StandardStream stream) {
  std::size_t n = 0;
  for (const auto& attempt : platform.write_attempts) n += attempt.stream == stream;
  return n;
}

const SystemError kEio{5, "Input/output error", "input/output error"};
const SystemError kEnospc{28, "No space left on device", "storage full"};
const SystemError kEbadf{9, "Bad file descriptor", "other error"};

struct FaultCase {
  const char* name;
  std::function<void(FakePlatform&)> inject;
  RunEnd end;
  std::string output;
  std::string error;
  // Standard output writes attempted: none before the whole file is read.
  std::size_t output_writes;
  const char* checksum_argument = nullptr;  // default: the file's own CRC
};

TEST(InjectedFaults, EndTheRunAsPromised) {
  const std::string content = file_with_zero_tail();
  const std::string kLengthChanged = "tailseek: assertion failed: input.len() == in_len\n";
  const std::string kReadFailed =
      "tailseek: couldn't read file: Input/output error (os error 5, input/output error)\n";

  const FaultCase cases[] = {
      {"no fault", [](FakePlatform&) {}, kSuccess, first_lines(kLineCount), "", 1},
      {"no fault, short reads", [](FakePlatform& p) { p.max_read_size = 7; }, kSuccess,
       first_lines(kLineCount), "", 1},

      // Reading.
      {"read error in the middle",
       [](FakePlatform& p) {
         p.max_read_size = 512;
         p.read_fault = {{2048, kEio}};
       },
       kFailure, "", kReadFailed, 0},
      {"read error on the first read",
       [](FakePlatform& p) {
         p.read_fault = {{0, kEio}};
       },
       kFailure, "", kReadFailed, 0},
      {"read error on the read that finds the end",
       [](FakePlatform& p) {
         p.read_fault = {{kFileSize, kEio}};
       },
       kFailure, "", kReadFailed, 0},
      {"grows after the size query, before the read",
       [](FakePlatform& p) {
         p.before_read = [](std::string& c, std::size_t pos) {
           if (pos == 0 && c.size() == kFileSize) c += "more";
         };
       },
       kFailure, "", kLengthChanged, 0},
      {"grows while being read",
       [](FakePlatform& p) {
         p.max_read_size = 512;
         p.before_read = [](std::string& c, std::size_t pos) {
           if (pos >= 2048 && c.size() == kFileSize) c += std::string(5000, 'x');
         };
       },
       kFailure, "", kLengthChanged, 0},
      {"grows by one byte at the very end",
       [](FakePlatform& p) {
         p.before_read = [](std::string& c, std::size_t pos) {
           if (pos == kFileSize && c.size() == kFileSize) c += 'x';
         };
       },
       kFailure, "", kLengthChanged, 0},
      {"shrinks after the size query",
       [](FakePlatform& p) {
         p.before_read = [](std::string& c, std::size_t pos) {
           if (pos == 0) c.resize(kFileSize - 1);
         };
       },
       kFailure, "", kLengthChanged, 0},
      {"truncated behind the reader",
       [](FakePlatform& p) {
         p.max_read_size = 512;
         p.before_read = [](std::string& c, std::size_t pos) {
           if (pos >= 2048) c.resize(1000);
         };
       },
       kFailure, "", kLengthChanged, 0},

      // Sizing.
      {"size query refused", [](FakePlatform& p) { p.size_error = kEio; }, kFailure, "",
       "tailseek: couldn't read metadata: Input/output error (os error 5, input/output error)\n",
       0},
      {"size query refused comes before a bad checksum",
       [](FakePlatform& p) { p.size_error = kEio; }, kFailure, "",
       "tailseek: couldn't read metadata: Input/output error (os error 5, input/output error)\n", 0,
       "0x1"},
      {"a size of 2^63 is refused before any read",
       [](FakePlatform& p) {
         p.reported_size = std::uint64_t{1} << 63;
         p.read_fault = {{0, kEio}};  // a read would show as this failure instead
       },
       kFailure, "", "tailseek: capacity overflow\n", 0},
      {"a size of 2^63 - 1 passes the bound: the read goes on and fails",
       [](FakePlatform& p) {
         p.reported_size = (std::uint64_t{1} << 63) - 1;
         p.read_fault = {{0, kEio}};
       },
       kFailure, "", kReadFailed, 0},

      // Standard output.
      {"stdout refuses the lines",
       [](FakePlatform& p) {
         p.output_faults = FakePlatform::StreamFaults::failing_after(0, kEnospc);
       },
       kFailure, "", "tailseek: failed printing to stdout: No space left on device (os error 28)\n",
       1},
      {"no stdout from the start",
       [](FakePlatform& p) { p.output_faults = FakePlatform::StreamFaults::closed_after(0); },
       kSuccess, "", "", 1},
      {"a read error after the lines were found: no line printed",
       [](FakePlatform& p) {
         p.max_read_size = 1024;
         p.read_fault = {{3072, kEio}};  // every match lies in the first 0xf00 bytes
       },
       kFailure, "", kReadFailed, 0},

      // Standard error, where the failure report goes.
      {"no stderr: the failure report is lost, the status is not",
       [](FakePlatform& p) {
         p.size_error = kEio;
         p.error_faults = FakePlatform::StreamFaults::closed_after(0);
       },
       kFailure, "", "", 0},
      {"stderr refusing the report changes nothing",
       [](FakePlatform& p) {
         p.size_error = kEio;
         p.error_faults = FakePlatform::StreamFaults::failing_after(0, kEnospc);
       },
       kFailure, "", "", 0},

  };

  // Read buffers larger than the file, and small ones the reads and the
  // chunks cross.
  for (const std::size_t buffer : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{7}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", read buffer " << buffer);
      FakePlatform platform;
      platform.files[native_string("f")] = content;
      c.inject(platform);
      const std::string checksum = c.checksum_argument ? c.checksum_argument : target_of(content);
      EXPECT_EQ(run(platform, {"f", checksum, "100"}, {.read_buffer_bytes = buffer}), c.end);
      EXPECT_EQ(platform.output, c.output);
      EXPECT_EQ(platform.error, c.error);
      EXPECT_EQ(writes_to(platform, StandardStream::output), c.output_writes);
      EXPECT_EQ(platform.open_files(), 0u) << "the file was left open";
      EXPECT_EQ(platform.bytes_outstanding(), 0u) << "memory was not given back";
    }
  }
}

// A file of zero bytes, searched at chunk size 1 with its own CRC as target:
// every offset from 1 to the end matches, more lines than one write takes.
TEST(InjectedFaults, ManyLinesGoOutInLargeWrites) {
  const std::string zeros(10000, '\0');
  std::string all_lines;
  for (std::size_t x = zeros.size(); x >= 1; --x) {
    char line[32];
    std::snprintf(line, sizeof line, "zeroed from %zx\n", x);
    all_lines += line;
  }
  {
    SCOPED_TRACE("all lines, whole lines in each write");
    FakePlatform platform;
    platform.files[native_string("f")] = zeros;
    EXPECT_EQ(run(platform, {"f", target_of(zeros), "1"}, {.read_buffer_bytes = 999}), kSuccess);
    EXPECT_EQ(platform.output, all_lines);
    const std::size_t writes = writes_to(platform, StandardStream::output);
    ASSERT_GT(all_lines.size(), 2 * kOutputBatchBytes);
    EXPECT_EQ(writes, (all_lines.size() + kOutputBatchBytes - 1) / kOutputBatchBytes)
        << "lines should fill each write";
    for (const auto& attempt : platform.write_attempts) {
      EXPECT_LE(attempt.text.size(), kOutputBatchBytes);
      EXPECT_EQ(attempt.text.back(), '\n');
    }
  }
  {
    SCOPED_TRACE("a later write refused: what was written stays, nothing more is tried");
    FakePlatform platform;
    platform.files[native_string("f")] = zeros;
    platform.output_faults = FakePlatform::StreamFaults::failing_after(1, kEnospc);
    EXPECT_EQ(run(platform, {"f", target_of(zeros), "1"}), kFailure);
    ASSERT_EQ(platform.write_attempts.size(), 3u);  // two to stdout, then the report
    EXPECT_EQ(platform.output, platform.write_attempts[0].text);
    EXPECT_TRUE(all_lines.starts_with(platform.output));
    EXPECT_EQ(platform.error,
              "tailseek: failed printing to stdout: No space left on device (os error 28)\n");
  }
}

// Memory, in the order the run asks for it: the read buffer (the file's
// length, when shorter than a buffer), then a page for the matches.
TEST(InjectedFaults, RunningOutOfMemoryAborts) {
  const std::string content = file_with_zero_tail();
  struct MemoryCase {
    const char* name;
    std::size_t refused;
    std::string error;
  };
  const MemoryCase cases[] = {
      {"no memory for the read buffer", 0, "memory allocation of 4000 bytes failed\n"},
      {"no memory for the matches", 1, "memory allocation of 65536 bytes failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.files[native_string("f")] = content;
    platform.refuse_allocation = c.refused;
    EXPECT_EQ(run(platform, {"f", target_of(content), "100"}), kAbort);
    EXPECT_EQ(platform.output, "");
    EXPECT_EQ(platform.error, c.error);
  }
}

TEST(InjectedFaults, MemoryIsAskedForInRunOrder) {
  // Pins the allocation indices the out-of-memory cases above rely on.
  FakePlatform platform;
  platform.files[native_string("f")] = file_with_zero_tail();
  ASSERT_EQ(run(platform, {"f", target_of(file_with_zero_tail()), "100"}), kSuccess);
  EXPECT_EQ(platform.allocation_sizes, (std::vector<std::size_t>{kFileSize, 65536}));
  // Nothing at all for a chunk size as large as a chunk may be.
  FakePlatform huge_chunk;
  huge_chunk.files[native_string("f")] = "";
  ASSERT_EQ(run(huge_chunk, {"f", "0", "7fffffffffffffff"}), kSuccess);
  EXPECT_EQ(huge_chunk.allocation_sizes, std::vector<std::size_t>{});
}

TEST(InjectedFaults, UsageWithoutStderr) {
  {
    SCOPED_TRACE("stderr missing: the usage text is dropped and the run succeeds");
    FakePlatform platform;
    platform.error_faults = FakePlatform::StreamFaults::closed_after(0);
    EXPECT_EQ(run(platform, {}), kSuccess);
    EXPECT_EQ(platform.error, "");
    EXPECT_EQ(writes_to(platform, StandardStream::error), 1u);
  }
  {
    SCOPED_TRACE("stderr refusing: the usage failure is reported to the same stream");
    FakePlatform platform;
    platform.error_faults = FakePlatform::StreamFaults::failing_after(0, kEbadf);
    EXPECT_EQ(run(platform, {}), kFailure);
    ASSERT_EQ(platform.write_attempts.size(), 2u);
    EXPECT_EQ(platform.write_attempts[1].text,
              "tailseek: failed printing to stderr: Bad file descriptor (os error 9)\n");
  }
}

}  // namespace
}  // namespace tailseek
