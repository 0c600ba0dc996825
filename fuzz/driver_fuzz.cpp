// The whole run, with its arguments, the file and the system's faults all
// taken from the fuzz input and played through the fake platform. Whatever
// comes in, the run must end the way this target works out on its own: the
// usage text, the report of the first failure met in run order (status 101),
// the out-of-memory line and an abort, or success with exactly the lines a
// brute-force search prints.
//
// Input layout: byte 0 selects the faults, byte 1 and byte 2 are their
// parameters, byte 3 the largest read; the rest is "checksum\0chunk
// size\0file content" (arguments cannot hold a NUL byte; the file can).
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

#include "crc32_reference.hpp"
#include "driver.hpp"
#include "fake_platform.hpp"
#include "number_text.hpp"

namespace {

using tailseek::StandardStream;
using tailseek::SystemError;
using tailseek::testing::FakePlatform;

constexpr std::size_t kHeader = 4;
constexpr std::size_t kMaxFile = 256;  // brute force is quadratic in it

// More than this is refused, as by a machine short of memory: chunk sizes
// come from the input and may ask for anything.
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

std::string brute_force_lines(const std::string& file, std::uint64_t chunk_size,
                              std::uint32_t target) {
  std::string lines;
  for (std::uint64_t x = file.size() / chunk_size * chunk_size; x >= chunk_size; x -= chunk_size) {
    std::string candidate = file;
    std::fill(candidate.begin() + static_cast<std::ptrdiff_t>(x), candidate.end(), '\0');
    if (tailseek::testing::reference_crc32(std::as_bytes(std::span(candidate))) == target) {
      lines += "zeroed from " + hex(x) + "\n";
    }
  }
  return lines;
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

  LimitedPlatform platform;
  platform.files["f"] = content;
  platform.max_read_size = header[3];
  if (size_refused) platform.size_error = kEio;
  if (file_fault == 1) platform.read_fault = {{fault_at, kEio}};
  const std::size_t changed_length = file_fault == 2 ? in_len + 1 + header[1] : fault_at / 2;
  // A change counts once the reader has not yet reached the measured end: a
  // file cut short after all of its measured bytes were read went unseen,
  // rightly, as the content read is whole and of the measured length.
  bool changed = false;
  if (file_fault == 2 || (file_fault == 3 && in_len > 0)) {
    platform.before_read = [&changed, fault_at, in_len, changed_length, file_fault](
                               std::string& file, std::size_t position) {
      if (position < fault_at || file.size() != in_len) return;
      if (file_fault == 3 && position >= in_len) return;
      file.resize(changed_length, 'g');
      changed = true;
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
    tailseek::run_tailseek(platform, arguments);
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
  std::size_t allocation = 0;  // index of the next allocation the run makes
  const auto refused = [&](std::uint64_t bytes) {
    return bytes > kMemoryLimit || allocation++ == refused_allocation;
  };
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
    fails("capacity overflow");
  } else if (chunk_size != 0 && refused(chunk_size)) {
    runs_out(chunk_size);
  } else if (chunk_size == 0) {
    fails("attempt to divide by zero");
  } else if (in_len != 0 && refused(in_len)) {
    runs_out(in_len);
  } else if (file_fault == 1) {
    fails("couldn't read file: " + eio);
  } else if (changed) {
    fails("assertion failed: input.len() == in_len");
  } else if (const std::uint64_t n_chunks = in_len / chunk_size;
             n_chunks != 0 && refused(n_chunks * 4)) {
    runs_out(n_chunks * 4);
  } else {
    const std::string lines =
        brute_force_lines(content, chunk_size, static_cast<std::uint32_t>(target));
    const std::size_t line_count =
        static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    std::size_t kept = line_count;
    if (stdout_fault == 1 || stdout_fault == 2) kept = std::min(kept, writes_before_fault);
    std::size_t end = 0;
    for (std::size_t i = 0; i < kept; ++i) end = lines.find('\n', end) + 1;
    expected.output = lines.substr(0, end);
    if (stdout_fault == 1 && line_count > writes_before_fault) {
      fails("failed printing to stdout: No space left on device (os error 28)");
    }
  }
  if (no_stderr) expected.error.clear();

  const char* kinds[] = {"success", "failure (101)", "abort"};
  if (got.kind != expected.kind) fail("how the run ended", kinds[got.kind], kinds[expected.kind]);
  if (got.error != expected.error) fail("standard error", got.error, expected.error);
  if (got.output != expected.output) fail("standard output", got.output, expected.output);
  if (platform.open_files() != 0 && got.kind == Expected::success) {
    fail("the file is still open", "open", "closed");
  }
  return 0;
}
