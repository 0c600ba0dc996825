// Which bytes are UTF-8: the test a POSIX argument passes before it is read
// as a number.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tailseek {
namespace {

TEST(IsValidUtf8, Table) {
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
      // A bad last byte of each length: every continuation is checked.
      {"\xc3\x28", false},
      {"\xe2\x82\x28", false},
      {"\xf0\x9f\x98\x28", false},
      {"\xf0\x9f\x28\x80", false},
      {"\xe2\x82\xc0", false},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace tailseek
