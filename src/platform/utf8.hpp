// Whether bytes are well-formed UTF-8, for arguments a POSIX system hands
// over as bytes in no promised encoding.
#pragma once

#include <string_view>

namespace tailseek {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tailseek
