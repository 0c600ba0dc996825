/*
 * Checks, from tables of inputs and expected results, how hexadecimal text becomes a number or a
 * fault, how each fault is worded, and which byte strings count as UTF-8. Each table test walks
 * its rows in one loop with EXPECT_EQ, so a failing row is reported and the rows after it still
 * run. The tests share no state and can run in any order.
 */
#include "number_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tailseek {
namespace {

using Reading = std::variant<std::uint64_t, NumberFault>;

struct NumberCase {
  std::string text;
  // The limit is on the value in bits, not on the digit count: 32 digits pass at width 32 when the
  // leading ones are zeros.
  unsigned width;
  // Numbers are written as std::uint64_t{...} because a plain int would not convert to this
  // variant.
  Reading expected;
};

constexpr auto kEmpty = NumberFault::empty;
constexpr auto kInvalid = NumberFault::invalid_digit;
constexpr auto kTooLarge = NumberFault::too_large;

TEST(ReadHexNumber, Table) {
  // The row with a NUL gives its length explicitly; a bare literal would end at the NUL and read
  // as a valid 1.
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
    // Comparing variants checks the alternative before the value, so a fault never equals a
    // number, not even 0.
    EXPECT_EQ(read_hex_number(c.text, c.width), c.expected)
        << "text \"" << c.text << "\" width " << c.width;
  }
}

TEST(DescribeNumberFault, UsesTheReportWords) {
  EXPECT_EQ(describe(NumberFault::empty), "empty");
  EXPECT_EQ(describe(NumberFault::invalid_digit), "invalid digit");
  EXPECT_EQ(describe(NumberFault::too_large), "too large");
}

TEST(IsValidUtf8, Table) {
  // Well-formed patterns can still be refused for their value: f4 90 80 80 decodes to 0x110000,
  // one past the last code point.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii 123", true},
      {"\xc3\xa9", true},           // U+00E9
      {"\xe2\x82\xac", true},       // U+20AC
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"ab\xe2\x82", false},    // truncated at the end
      {"\xe2\x28\xa1", false},  // bad continuation
  };
  for (const auto& [bytes, valid] : cases) {
    // PrintToString escapes the bytes, which keeps malformed rows readable in a failure message.
    EXPECT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace tailseek
