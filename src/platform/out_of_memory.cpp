#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform.hpp"

namespace tailseek {

void abort_for_lack_of_memory(Platform& platform, std::size_t bytes) {
  std::array<char, 64> line{};
  constexpr std::string_view kHead = "memory allocation of ";
  constexpr std::string_view kTail = " bytes failed\n";
  char* end = std::copy(kHead.begin(), kHead.end(), line.data());
  end = std::to_chars(end, line.data() + line.size(), bytes).ptr;
  end = std::copy(kTail.begin(), kTail.end(), end);
  // Nothing is left to tell if standard error refuses it.
  (void)platform.write(StandardStream::error,
                       std::string_view(line.data(), static_cast<std::size_t>(end - line.data())));
  platform.abort_process();
  std::abort();  // not reached: abort_process does not return
}

}  // namespace tailseek
