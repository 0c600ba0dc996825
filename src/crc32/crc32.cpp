#include "tailseek/crc32.hpp"

#include <array>

#include "constants.hpp"
#include "engines.hpp"

namespace tailseek {
namespace {

using crc32_constants::kByteShiftPowers;
using crc32_constants::kOne;

// P is primitive: x has order 2^32 - 1, so x^(-n) = x^((2^32 - 1) - n) and
// no smaller power of x is 1.
constexpr std::uint64_t kOrderOfX = 0xFFFFFFFF;
static_assert(crc32_constants::x_to_the(kOrderOfX) == kOne, "x^(2^32 - 1) = 1 mod P");
static_assert(crc32_constants::x_to_the(kOrderOfX / 3) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 5) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 17) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 257) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 65537) != kOne,
              "no proper divisor of 2^32 - 1 = 3 * 5 * 17 * 257 * 65537 is the order of x");

}  // namespace

Crc32Shift Crc32Shift::over_bytes(std::uint64_t byte_count) {
  const Crc32Multiply multiply = active_crc32_engine().multiply;
  std::uint32_t factor = kOne;
  for (int k = 0; byte_count != 0; ++k, byte_count >>= 1) {
    if (byte_count & 1) factor = multiply(factor, kByteShiftPowers[k]);
  }
  return Crc32Shift(factor);
}

Crc32Shift Crc32Shift::back_over_bytes(std::uint64_t byte_count) {
  return over_bytes(kOrderOfX - byte_count % kOrderOfX);
}

Crc32Shift Crc32Shift::then(Crc32Shift other) const {
  return Crc32Shift(multiply_mod_p(factor_, other.factor_));
}

Crc32Register Crc32Shift::apply(Crc32Register reg) const {
  return Crc32Register(multiply_mod_p(factor_, reg.bits()));
}

void Crc32State::feed(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  checksum_ = Crc32(active_crc32_engine().update(static_cast<std::uint32_t>(checksum_),
                                                 bytes.data(), bytes.size()));
  count_ += bytes.size();
}

void Crc32State::combine(const Crc32State& other) {
  if (other.count_ == 0) return;
  combine(other, Crc32Shift::over_bytes(other.count_));
}

void Crc32State::combine(const Crc32State& other, Crc32Shift shift_over_other) {
  if (other.count_ == 0) return;
  // The preset and the final inversion cancel out: the checksums combine
  // like registers.
  checksum_ =
      Crc32(multiply_mod_p(shift_over_other.factor(), static_cast<std::uint32_t>(checksum_)) ^
            static_cast<std::uint32_t>(other.checksum_));
  count_ += other.count_;
}

}  // namespace tailseek
