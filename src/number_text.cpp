/*
 * Reads hexadecimal text into an unsigned number of a chosen width, or names why it can't, and
 * separately checks that bytes are well-formed UTF-8. Both scan left to right and stop at the
 * first fault.
 */
#include "number_text.hpp"

namespace tailseek {

std::string_view describe(NumberFault fault) {
  switch (fault) {
    case NumberFault::empty:
      return "empty";
    case NumberFault::invalid_digit:
      return "invalid digit";
    case NumberFault::too_large:
      return "too large";
  }
  return "invalid digit";
}

namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// `width_bits` must lie in 4..64, or the shift below is undefined. The earliest fault wins: at 32
// bits, "100000000g" is too large at its ninth digit, before the g is seen.
std::variant<std::uint64_t, NumberFault> read_hex_number(std::string_view text,
                                                         unsigned width_bits) {
  if (text.empty()) return NumberFault::empty;
  // Only one plus is dropped; a second sign, or the x of "0x1", fails as a digit.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return NumberFault::invalid_digit;  // a sign alone

  // Taking in a digit shifts by 4 bits: it overflows exactly when the value
  // already has any of its top 4 bits (within the width) set.
  const std::uint64_t top_nibble_limit = std::uint64_t{1} << (width_bits - 4);
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return NumberFault::invalid_digit;
    // Leading zeros never trip this, since it tests the value and not the digit count.
    if (value >= top_nibble_limit) return NumberFault::too_large;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Only the second byte's range ever narrows; later bytes take the full 80..BF.
    unsigned char min_second = 0x80, max_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) min_second = 0xA0;  // overlong
      if (lead == 0xED) max_second = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) min_second = 0x90;  // overlong
      if (lead == 0xF4) max_second = 0x8F;  // above U+10FFFF
    } else {
      // A stray continuation byte, C0, C1 or anything above F4.
      return false;
    }
    // Must precede the reads below, which would otherwise run past the end of a cut-off sequence.
    if (n - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < min_second || second > max_second) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto continuation = static_cast<unsigned char>(bytes[i + k]);
      if ((continuation & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace tailseek
