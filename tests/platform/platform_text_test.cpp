// Text through the platform's own string form: UTF-8 to the native form and
// back. On Windows this crosses UTF-16, so every UTF-8 length and the
// surrogate pairs above U+FFFF are taken apart and put together again.
#include <gtest/gtest.h>

#include <string>

#include "platform.hpp"

namespace tailseek {
namespace {

TEST(ArgumentText, UnicodeComesBackUnchangedFromTheNativeForm) {
  const std::string texts[] = {
      "",
      "326fbb3c",
      "\x7f",                                  // U+007F, the last one-byte form
      "\xc2\x80\xdf\xbf",                      // U+0080, U+07FF: two bytes
      "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80",  // U+0800, U+D7FF, U+E000: three
      "\xef\xbf\xbf",                          // U+FFFF
      "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",      // U+10000, U+10FFFF: a surrogate pair each
      "na\xc3\xafve \xe2\x82\xac\xf0\x9f\x98\x80.txt",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(argument_text(native_string(text)), text) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tailseek
