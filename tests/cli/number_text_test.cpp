/*
 * Checks how hexadecimal text is read into a number of limited bit width, and how each fault is
 * worded. One loop runs a table of accepted and refused texts, comparing the whole result, value
 * or fault, with the row's expectation. A separate test fixes the wording.
 */
#include "number_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tailseek {
namespace {

using Reading = std::variant<std::uint64_t, NumberFault>;

struct NumberCase {
  // A string with its own length, so the row with an embedded NUL keeps both characters; a plain
  // literal would end at "1".
  std::string text;
  // Limits the value, not the digit count: 32 digits ending in ffffffff fit 32 bits because the
  // rest are zeros.
  unsigned width;
  Reading expected;
};

constexpr auto kEmpty = NumberFault::empty;
constexpr auto kInvalid = NumberFault::invalid_digit;
constexpr auto kTooLarge = NumberFault::too_large;

TEST(ReadHexNumber, Table) {
  // One leading plus is allowed but needs a digit after it, so "+" is an invalid digit while "" is
  // empty.
  const NumberCase cases[] = {
      {"326FBB3C", 32, std::uint64_t{0x326fbb3c}},
      {"326fbb3c", 32, std::uint64_t{0x326fbb3c}},
      {"+326fbb3c", 32, std::uint64_t{0x326fbb3c}},
      {"0326fbb3c", 32, std::uint64_t{0x326fbb3c}},
      {"000000000000000000000000ffffffff", 32, std::uint64_t{0xffffffff}},
      {"0", 32, std::uint64_t{0}},
      {"+0", 64, std::uint64_t{0}},
      {"10000", 64, std::uint64_t{0x10000}},
      {"ffffffffffffffff", 64, ~std::uint64_t{0}},
      {"0ffffffffffffffff", 64, ~std::uint64_t{0}},
      {"AbCdEf", 64, std::uint64_t{0xabcdef}},
      {"", 32, kEmpty},
      {"+", 32, kInvalid},
      {"-", 32, kInvalid},
      {"-1", 32, kInvalid},
      {"++1", 32, kInvalid},
      {"0x326fbb3c", 32, kInvalid},
      {" 1", 32, kInvalid},
      {"1 ", 32, kInvalid},
      {"1 2", 32, kInvalid},
      {"g", 64, kInvalid},
      {"12345678z", 32, kInvalid},    // the letter comes before any overflow
      {"100000000", 32, kTooLarge},   // 33 bits
      {"123456789", 32, kTooLarge},   // the ninth digit overflows
      {"100000000z", 32, kTooLarge},  // overflow met before the letter
      {"10000000000000000", 64, kTooLarge},
      {"1ffffffffffffffff", 64, kTooLarge},
      {"\xc3\xa9", 32, kInvalid},  // é: text, but no digit
      {std::string("1\0", 2), 32, kInvalid},
  };
  for (const auto& c : cases) {
    // Variants are equal only when they hold the same alternative, so a fault cannot match a
    // number.
    EXPECT_EQ(read_hex_number(c.text, c.width), c.expected)
        << "text \"" << c.text << "\" width " << c.width;
  }
}

TEST(DescribeNumberFault, UsesTheReportWords) {
  EXPECT_EQ(describe(NumberFault::empty), "empty");
  EXPECT_EQ(describe(NumberFault::invalid_digit), "invalid digit");
  EXPECT_EQ(describe(NumberFault::too_large), "too large");
}

}  // namespace
}  // namespace tailseek
