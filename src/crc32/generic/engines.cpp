// An architecture without engines of its own: the portable engine alone.
#include "engines.hpp"

namespace tailseek {

std::span<const Crc32Engine> architecture_crc32_engines() { return {}; }

}  // namespace tailseek
