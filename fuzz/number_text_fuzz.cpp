// The command-line number reader and the UTF-8 check, against references
// written here another way: the number accumulated in 128 bits and compared
// with 2^width (no nibble trick), UTF-8 decoded to a code point and judged by
// its value. Any bytes are fed, for both widths the tool uses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "number_text.hpp"
#include "utf8.hpp"

namespace {

using tailseek::NumberFault;
using Reading = std::variant<std::uint64_t, NumberFault>;

// The first fault met from left to right decides the result: at width 32, "100000000g" is
// too_large, because the ninth digit reaches 2^32 before the 'g' is looked at, while "10000000g"
// is invalid_digit.
Reading reference_read(std::string_view text, unsigned width_bits) {
  if (text.empty()) return NumberFault::empty;
  // Only one leading '+' is skipped; a second one, or a '-', goes to the digit lookup and is an
  // invalid digit.
  std::size_t i = text.front() == '+' ? 1 : 0;
  // A lone "+" counts as an invalid digit, not as empty text.
  if (i == text.size()) return NumberFault::invalid_digit;
  constexpr std::string_view kDigits = "0123456789abcdef";
  // The shift is done in 128 bits because shifting a 64-bit value by 64 is undefined.
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << width_bits;
  unsigned __int128 value = 0;  // below 2^64 before each step, so 16 * value + 15 fits
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t digit = kDigits.find(c);
    if (digit == std::string_view::npos) return NumberFault::invalid_digit;
    value = value * 16 + digit;
    // Testing the value rather than the digit count lets any number of leading zeros through.
    if (value >= limit) return NumberFault::too_large;
  }
  return static_cast<std::uint64_t>(value);
}

bool reference_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    std::uint32_t code_point = 0;
    std::uint32_t shortest = 0;  // the least code point this length may encode
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code_point = lead & 0x1F, shortest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code_point = lead & 0x0F, shortest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code_point = lead & 0x07, shortest = 0x10000;
    } else {
      // Stray continuation bytes (0x80 to 0xBF) and leads from 0xF8 up end here.
      return false;
    }
    // As i is below the size, the subtraction cannot wrap; this check keeps bytes[i + k] in range.
    if (bytes.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below 0x80, and is refused as overlong; F4 90 80 80 gives 0x110000, past
    // the last code point.
    if (code_point < shortest || code_point > 0x10FFFF) return false;
    // Surrogates are refused even when well formed in bits: ED A0 80 gives 0xD800.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    i += 1 + extra;
  }
  return true;
}

void print_reading(const char* label, const Reading& reading) {
  if (const auto* value = std::get_if<std::uint64_t>(&reading)) {
    std::fprintf(stderr, "%s: value %llx\n", label, static_cast<unsigned long long>(*value));
  } else {
    const std::string_view kind = tailseek::describe(std::get<NumberFault>(reading));
    // The precision bounds the print, since a string_view need not end in a NUL.
    std::fprintf(stderr, "%s: fault %.*s\n", label, static_cast<int>(kind.size()), kind.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const unsigned width : {32U, 64U}) {
    const Reading got = tailseek::read_hex_number(text, width);
    const Reading want = reference_read(text, width);
    // Variants are equal only when they hold the same alternative and the same value, so the kind
    // of fault must agree too.
    if (got != want) {
      std::fprintf(stderr, "read_hex_number mismatch at width %u\n", width);
      print_reading("got ", got);
      print_reading("want", want);
      std::abort();
    }
  }
  if (tailseek::is_valid_utf8(text) != reference_utf8(text)) {
    std::fprintf(stderr, "is_valid_utf8 mismatch: got %d\n", tailseek::is_valid_utf8(text));
    std::abort();
  }
  return 0;
}
