#include "driver.hpp"

#include <string>
#include <variant>

#include "input_loading.hpp"
#include "number_text.hpp"
#include "reporting.hpp"
#include "zero_fill_search.hpp"

namespace tailseek {
namespace {

// Reads a number argument, or ends the run with `message`: alone when the
// argument is not Unicode text, followed by the fault's kind otherwise.
std::uint64_t read_number_argument(Platform& platform, const NativeString& argument,
                                   unsigned width_bits, std::string_view message) {
  const std::optional<std::string> text = argument_text(argument);
  if (!text) report_failure(platform, message);
  const auto number = read_hex_number(*text, width_bits);
  if (const auto* fault = std::get_if<NumberFault>(&number)) {
    report_failure(platform, message, describe(*fault));
  }
  return std::get<std::uint64_t>(number);
}

}  // namespace

void run_tailseek(Platform& platform, std::span<const NativeString> arguments,
                  const RunSettings& settings) {
  if (arguments.size() != 4) {
    print_usage(platform);
    return;
  }
  const InputFile file = open_input(platform, arguments[1]);
  const std::uint64_t in_len = query_input_length(platform, file);
  const Crc32 target_checksum(static_cast<std::uint32_t>(
      read_number_argument(platform, arguments[2], 32, message::kBadChecksum)));
  const std::uint64_t chunk_size =
      read_number_argument(platform, arguments[3], 64, message::kBadChunkSize);

  // A chunk is an object size: at most 2^63 - 1 bytes. No chunk is ever
  // held in memory, so any size up to that runs.
  if (chunk_size > kLargestObjectSize) report_failure(platform, message::kCapacityOverflow);
  if (chunk_size == 0) report_failure(platform, message::kDivideByZero);

  ZeroFillSearch search(platform, in_len, chunk_size, target_checksum);
  read_input(platform, file, in_len, settings.read_buffer_bytes,
             [&](std::span<const std::byte> bytes) { search.feed(bytes); });
  print_matches(platform, search.matches(), chunk_size);
}

}  // namespace tailseek
