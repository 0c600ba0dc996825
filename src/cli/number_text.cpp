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

std::variant<std::uint64_t, NumberFault> read_hex_number(std::string_view text,
                                                         unsigned width_bits) {
  if (text.empty()) return NumberFault::empty;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return NumberFault::invalid_digit;  // a sign alone

  // Taking in a digit shifts by 4 bits: it overflows exactly when the value
  // already has any of its top 4 bits (within the width) set.
  const std::uint64_t top_nibble_limit = std::uint64_t{1} << (width_bits - 4);
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return NumberFault::invalid_digit;
    if (value >= top_nibble_limit) return NumberFault::too_large;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace tailseek
