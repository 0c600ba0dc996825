// The whole run, with its arguments, the file and the system's faults all
// taken from the fuzz input and played through the fake platform. Whatever
// comes in, the run must end the way this target works out on its own: the
// usage text, the report of the first failure met in run order (status 101),
// the out-of-memory line and an abort, or success with exactly the lines a
// brute-force search prints. Memory is asked for only as the run needs it:
// its read buffer, and a page for the matches once there is one.
//
// Input layout: byte 0 selects the faults, byte 1 and byte 2 are their
// parameters, byte 3 the largest read, byte 4 the run's read buffer (0: the
// tool's own); the rest is "checksum\0chunk size\0file content" (arguments
// cannot hold a NUL byte; the file can).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver.hpp"
#include "fake_platform.hpp"
#include "match_set.hpp"
#include "number_text.hpp"
#include "reporting.hpp"
#include "utf8.hpp"
#include "zero_fill_oracle.hpp"

namespace {

using tailseek::StandardStream;
using tailseek::SystemError;
using tailseek::testing::FakePlatform;

constexpr std::size_t kHeader = 5;
constexpr std::size_t kMaxFile = 256;  // brute force is quadratic in it
// So every run's result lines go out in one write.
static_assert(kMaxFile * sizeof("zeroed from ffffffffffffffff\n") < tailseek::kOutputBatchBytes);

// More than this is refused, as by a machine short of memory: should a run
// ever again ask for memory in proportion to the chunk size or the file, it
// fails here rather than exhausting the fuzzer's.
constexpr std::size_t kMemoryLimit = std::size_t{1} << 20;

class LimitedPlatform final : public FakePlatform {
 public:
  std::byte* allocate_zeroed(std::size_t bytes) override {
    if (bytes > kMemoryLimit) {
      allocation_sizes.push_back(bytes);
      return nullptr;
    }
    return FakePlatform::allocate_zeroed(bytes);
  }
};

const SystemError kEio{5, "Input/output error", "input/output error"};
const SystemError kEnospc{28, "No space left on device", "storage full"};

struct Expected {
  enum Kind { success, failure, abort } kind = success;
  std::string output;
  std::string error;
};

std::string hex(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::optional<std::string> number_fault(std::string_view text, unsigned width,
                                        std::uint64_t& value) {
  if (!tailseek::is_valid_utf8(text)) return "";
  const auto reading = tailseek::read_hex_number(text, width);
  if (const auto* fault = std::get_if<tailseek::NumberFault>(&reading)) {
    return ": " + std::string(tailseek::describe(*fault));
  }
  value = std::get<std::uint64_t>(reading);
  return std::nullopt;
}

[[noreturn]] void fail(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s\ngot:\n%s\nwant:\n%s\n", what, got.c_str(), want.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeader] = {};
  std::copy_n(data, std::min(size, kHeader), header);
  const std::string_view rest =
      size > kHeader
          ? std::string_view(reinterpret_cast<const char*>(data) + kHeader, size - kHeader)
          : std::string_view();
  const std::size_t first_nul = std::min(rest.find('\0'), rest.size());
  const std::size_t second_nul = first_nul == rest.size()
                                     ? rest.size()
                                     : std::min(rest.find('\0', first_nul + 1), rest.size());
  const std::string checksum_text(rest.substr(0, first_nul));
  const std::string chunk_text(rest.substr(std::min(first_nul + 1, rest.size()),
                                           second_nul - std::min(first_nul + 1, second_nul)));
  const std::string content(rest.substr(std::min(second_nul + 1, rest.size()), kMaxFile));

  // Byte 0: bits 0-1 one file fault (none, read error, growth, shrinking),
  // bits 2-3 a stdout fault (none, refusing, closed, none), bit 4 no stderr, bit 5
  // a refused size query, bit 6 a missing file, bit 7 an argument count
  // other than three (byte 1 gives it).
  const unsigned file_fault = header[0] & 3;
  const unsigned stdout_fault = (header[0] >> 2) & 3;
  const bool no_stderr = (header[0] & 0x10) != 0;
  const bool size_refused = (header[0] & 0x20) != 0;
  const bool missing = (header[0] & 0x40) != 0;
  const std::size_t argument_count = (header[0] & 0x80) != 0 ? header[1] % 6 : 3;
  const std::size_t in_len = content.size();
  const std::size_t fault_at = in_len == 0 ? 0 : header[1] % (in_len + 1);
  // Byte 2: low bits the allocation to refuse (3: none), the rest the number
  // of writes stdout takes before its fault.
  const unsigned refused_allocation = header[2] & 3;
  const std::size_t writes_before_fault = header[2] >> 2;
  // Bytes 3 and 4: the system's largest read, the run's read buffer. Small
  // ones make the reads, and the pieces the search is fed, cross chunk
  // boundaries anywhere.
  const std::size_t max_read = header[3];
  tailseek::RunSettings settings;
  if (header[4] != 0) settings.read_buffer_bytes = header[4];

  LimitedPlatform platform;
  platform.files["f"] = content;
  platform.max_read_size = max_read;
  if (size_refused) platform.size_error = kEio;
  if (file_fault == 1) platform.read_fault = {{fault_at, kEio}};
  const std::size_t changed_length = file_fault == 2 ? in_len + 1 + header[1] : fault_at / 2;
  // The file changes at the first read from fault_at on. Cut short once
  // the reader has reached the measured end, it goes unseen, rightly, as the
  // content read is whole and of the measured length.
  if (file_fault == 2 || (file_fault == 3 && in_len > 0)) {
    platform.before_read = [fault_at, in_len, changed_length, file_fault](std::string& file,
                                                                          std::size_t position) {
      if (position < fault_at || file.size() != in_len) return;
      if (file_fault == 3 && position >= in_len) return;
      file.resize(changed_length, 'g');
    };
  }
  if (stdout_fault == 1) {
    platform.output_faults =
        FakePlatform::StreamFaults::failing_after(writes_before_fault, kEnospc);
  }
  if (stdout_fault == 2) {
    platform.output_faults = FakePlatform::StreamFaults::closed_after(writes_before_fault);
  }
  if (no_stderr) platform.error_faults = FakePlatform::StreamFaults::closed_after(0);
  if (refused_allocation < 3) platform.refuse_allocation = refused_allocation;

  std::vector<tailseek::NativeString> arguments = {
      "tailseek", missing ? "g" : "f", checksum_text, chunk_text, "extra", "extra"};
  arguments.resize(argument_count + 1);

  Expected got;
  try {
    tailseek::run_tailseek(platform, arguments, settings);
  } catch (const tailseek::testing::ProcessExited& exited) {
    if (exited.status != 101) fail("exit status", std::to_string(exited.status), "101");
    got.kind = Expected::failure;
  } catch (const tailseek::testing::ProcessAborted&) {
    got.kind = Expected::abort;
  }
  got.output = platform.output;
  got.error = platform.error;

  // What the run must do, worked out step by step in run order.
  Expected expected;
  const auto fails = [&](const std::string& report) {
    expected.kind = Expected::failure;
    expected.error = "tailseek: " + report + "\n";
  };
  const auto runs_out = [&](std::uint64_t bytes) {
    expected.kind = Expected::abort;
    expected.error = "memory allocation of " + std::to_string(bytes) + " bytes failed\n";
  };
  std::uint64_t target = 0;
  std::uint64_t chunk_size = 0;
  std::vector<std::size_t> allocations;  // what the run must ask for, in order
  const auto refused = [&](std::size_t bytes) {
    allocations.push_back(bytes);
    return bytes > kMemoryLimit ||
           (refused_allocation < 3 && allocations.size() - 1 == refused_allocation);
  };
  // The reader asks for its whole buffer each time (the file's length when
  // shorter), and each read delivers that or max_read bytes.
  const std::size_t buffer = std::min(settings.read_buffer_bytes, in_len);
  const std::size_t read_size = max_read == 0 ? buffer : std::min(buffer, max_read);
  // Where the file shrinks under the reader: the first read from fault_at on.
  const std::size_t shrinks_at =
      read_size == 0 ? in_len : (fault_at + read_size - 1) / read_size * read_size;
  const bool shrinks = file_fault == 3 && shrinks_at < in_len;
  const std::string eio = "Input/output error (os error 5, input/output error)";
  if (argument_count != 3) {
    expected.error =
        "Usage: tailseek file target_checksum chunk_size\n\nAll values are hexadecimal.\n"
        "Example: tailseek omni.ja 326fbb3c 10000\n";
  } else if (missing) {
    fails("couldn't open file: No such file (os error 2, not found)");
  } else if (size_refused) {
    fails("couldn't read metadata: " + eio);
  } else if (auto fault = number_fault(checksum_text, 32, target)) {
    fails("bad checksum string" + *fault);
  } else if (auto chunk_fault = number_fault(chunk_text, 64, chunk_size)) {
    fails("bad chunk size string" + *chunk_fault);
  } else if (chunk_size >= std::uint64_t{1} << 63) {
    fails("capacity overflow");  // any smaller chunk runs: no chunk is held in memory
  } else if (chunk_size == 0) {
    fails("attempt to divide by zero");
  } else if (buffer != 0 && refused(buffer)) {
    runs_out(buffer);
  } else {
    // The search takes the bytes as they are read; the first match among
    // them takes a page for the matches.
    const std::vector<std::uint64_t> matches = tailseek::testing::matching_boundaries(
        std::as_bytes(std::span(content)), chunk_size, static_cast<std::uint32_t>(target));
    const std::size_t delivered = file_fault == 1 ? fault_at : shrinks ? shrinks_at : in_len;
    if (!matches.empty() && matches.back() <= delivered &&
        refused(tailseek::MatchSet::kPageBytes)) {
      runs_out(tailseek::MatchSet::kPageBytes);
    } else if (file_fault == 1) {
      fails("couldn't read file: " + eio);
    } else if (file_fault == 2 || shrinks) {
      fails("assertion failed: input.len() == in_len");
    } else {
      // One write holds all the lines (see kMaxFile): it goes through whole
      // or not at all.
      std::string lines;
      for (std::uint64_t x : matches) lines += "zeroed from " + hex(x) + "\n";
      const bool written = (stdout_fault != 1 && stdout_fault != 2) || writes_before_fault > 0;
      if (written) expected.output = lines;
      if (!written && stdout_fault == 1 && !lines.empty()) {
        fails("failed printing to stdout: No space left on device (os error 28)");
      }
    }
  }
  if (no_stderr) expected.error.clear();

  const char* kinds[] = {"success", "failure (101)", "abort"};
  if (got.kind != expected.kind) fail("how the run ended", kinds[got.kind], kinds[expected.kind]);
  if (got.error != expected.error) fail("standard error", got.error, expected.error);
  if (got.output != expected.output) fail("standard output", got.output, expected.output);
  const auto list = [](const std::vector<std::size_t>& sizes) {
    std::string text;
    for (std::size_t bytes : sizes) text += std::to_string(bytes) + " ";
    return text;
  };
  if (platform.allocation_sizes != allocations) {
    fail("memory asked for", list(platform.allocation_sizes), list(allocations));
  }
  if (platform.open_files() != 0 && got.kind == Expected::success) {
    fail("the file is still open", "open", "closed");
  }
  return 0;
}
