// How the tool reads the numbers on its command line.
//
// A number is an optional single '+', then one or more hexadecimal digits
// (0-9, a-f, A-F) and nothing else: no "0x", no sign '-', no spaces. Leading
// zeros are fine however many there are, as long as the value fits the width.
// The text is judged left to right and the first fault met names the kind:
// a character that is not a digit is `invalid_digit`; a digit that pushes the
// value past the width is `too_large`; a text with nothing at all is `empty`.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace tailseek {

enum class NumberFault { empty, invalid_digit, too_large };

// The words used for a fault in a failure report.
std::string_view describe(NumberFault fault);

// Reads `text` as a hexadecimal number of at most `width_bits` bits (1 to 64).
std::variant<std::uint64_t, NumberFault> read_hex_number(std::string_view text,
                                                         unsigned width_bits);

}  // namespace tailseek
