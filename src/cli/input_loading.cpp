/*
 * Turns a path into file content checked against its reported length: open, ask the size, then
 * stream the bytes to a callback through one reused buffer. Each platform call returns a value
 * beside an optional error, and an error goes straight to report_failure, which does not return,
 * so the code after each check can use the value.
 */
#include "input_loading.hpp"

#include <algorithm>
#include <array>

#include "page_buffer.hpp"
#include "reporting.hpp"

namespace tailseek {

InputFile open_input(Platform& platform, const NativeString& path) {
  auto opened = platform.open_for_reading(path);
  if (opened.error) {
    report_failure(platform, message::kCouldntOpenFile, describe_system_error(*opened.error));
  }
  return InputFile(platform, opened.value);
}

std::uint64_t query_input_length(Platform& platform, const InputFile& file) {
  auto size = platform.query_size(file.handle());
  if (size.error) {
    report_failure(platform, message::kCouldntReadMetadata, describe_system_error(*size.error));
  }
  return size.value;
}

namespace {

std::size_t read_some(Platform& platform, const InputFile& file, std::span<std::byte> into) {
  auto got = platform.read(file.handle(), into);
  if (got.error)
    report_failure(platform, message::kCouldntReadFile, describe_system_error(*got.error));
  return got.value;
}

[[noreturn]] void report_length_changed(Platform& platform) {
  report_failure(platform, message::kLengthChanged);
}

}  // namespace

void read_input(Platform& platform, const InputFile& file, std::uint64_t in_len,
                std::size_t buffer_bytes,
                const std::function<void(std::span<const std::byte>)>& consume) {
  if (in_len > kLargestObjectSize) report_failure(platform, message::kCapacityOverflow);
  auto buffer = PageBuffer<std::byte>::allocate(
      platform, static_cast<std::size_t>(std::min<std::uint64_t>(buffer_bytes, in_len)));

  for (std::uint64_t done = 0; done < in_len;) {
    // A read may bring fewer bytes than asked for, so the loop advances by what came. With a
    // 256-byte buffer and in_len 600, full reads ask for 256, 256 and 88, which leaves anything
    // past in_len to the probe below.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), in_len - done));
    const std::size_t got = read_some(platform, file, buffer.span().first(wanted));
    // Without this check, a file that ends early would keep the loop turning with no progress.
    if (got == 0) report_length_changed(platform);  // shrank
    consume(buffer.span().first(got));
    done += got;
  }
  // One more read tells whether the file ends where the size query said.
  std::array<std::byte, 64> probe{};
  // With in_len 0 the loop is skipped and this is the only read.
  if (read_some(platform, file, probe) != 0) report_length_changed(platform);  // grew
}

}  // namespace tailseek
