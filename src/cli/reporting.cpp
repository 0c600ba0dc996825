/*
 * Formats what the tool prints and hands it to the platform's standard streams. Both forms of
 * report_failure end in write_report_and_exit, and a refused write of the usage text or of result
 * lines goes the same way, so callers continue only after success. Result lines gather in a fixed
 * buffer that is emptied whenever the next line might not fit.
 */
#include "reporting.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include "match_set.hpp"

namespace tailseek {

std::string describe_system_error(const SystemError& error) {
  return error.text + " (os error " + std::to_string(error.code) + ", " + error.category + ")";
}

std::string describe_write_error(const SystemError& error) {
  return error.text + " (os error " + std::to_string(error.code) + ")";
}

namespace {

[[noreturn]] void write_report_and_exit(Platform& platform, const std::string& line) {
  // Nothing is left to tell if standard error itself refuses the report.
  (void)platform.write(StandardStream::error, line);
  platform.exit_process(kFailureExitStatus);
  std::abort();  // not reached: exit_process does not return
}

}  // namespace

void report_failure(Platform& platform, std::string_view message) {
  write_report_and_exit(platform, "tailseek: " + std::string(message) + "\n");
}

void report_failure(Platform& platform, std::string_view message, std::string_view cause) {
  write_report_and_exit(platform,
                        "tailseek: " + std::string(message) + ": " + std::string(cause) + "\n");
}

void print_usage(Platform& platform) {
  if (auto error = platform.write(StandardStream::error, kUsageText)) {
    report_failure(platform, message::kStderrFailed, describe_write_error(*error));
  }
}

void print_matches(Platform& platform, const MatchSet& matches, std::uint64_t chunk_size) {
  std::array<char, kOutputBatchBytes> batch{};
  std::size_t used = 0;
  const auto flush = [&] {
    if (auto error = platform.write(StandardStream::output, std::string_view(batch.data(), used))) {
      report_failure(platform, message::kStdoutFailed, describe_write_error(*error));
    }
    used = 0;
  };
  constexpr std::string_view kHead = "zeroed from ";
  // 12 bytes of head, at most 16 hex digits for a 64-bit value and the line feed make 29. Flushing
  // when fewer remain keeps each line whole within one write and leaves to_chars enough room, so
  // its error code is not looked at.
  constexpr std::size_t kLongestLine = kHead.size() + 16 + 1;
  matches.for_each_descending([&](std::uint64_t boundary) {
    if (batch.size() - used < kLongestLine) flush();
    char* end = std::copy(kHead.begin(), kHead.end(), batch.data() + used);
    // Boundary 3 with chunk size 0x10000 prints as 30000.
    end = std::to_chars(end, batch.data() + batch.size(), boundary * chunk_size, 16).ptr;
    *end++ = '\n';
    used = static_cast<std::size_t>(end - batch.data());
  });
  // Sends the last, partly filled batch; with no matches there is no write at all.
  if (used != 0) flush();
}

}  // namespace tailseek
