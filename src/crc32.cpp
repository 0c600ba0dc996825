/*
 * Computes CRC-32 checksums and moves them across byte counts without touching the bytes. A table
 * of engines supplies the update and multiply routines; the first use picks one, and later calls
 * go through that choice. Crc32Shift holds a power of x modulo P, so skipping n bytes is one
 * multiplication, and Crc32State uses it to join checksums of adjacent pieces. Forcing an engine
 * changes speed, not results.
 */
#include "crc32.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "crc32_constants.hpp"
#include "crc32_engines.hpp"

namespace tailseek {
namespace {

using crc32_constants::kOne;
using crc32_constants::kSliceTables;

// kByteShiftPowers[k] = x^(8 * 2^k) mod P: the shift past 2^k bytes. The byte
// counts of a 64-bit length need k up to 63.
constexpr auto kByteShiftPowers = [] {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t power = crc32_constants::x_to_the(8);  // the shift past one byte
  for (auto& entry : powers) {
    entry = power;
    // Squaring doubles the exponent, so the entries run x^8, x^16, x^32 and so on, without ever
    // forming the exponent itself.
    power = crc32_constants::multiply(power, power);  // 8 * 2^k overflows 64 bits near the end
  }
  return powers;
}();

// Bits are reflected: the top bit stands for x^0, so x^8 sits at bit 31 - 8 = 23, which is
// 0x00800000.
static_assert(kByteShiftPowers[0] == 0x00800000, "x^8 mod P");
static_assert(kByteShiftPowers[1] == 0x00008000, "x^16 mod P");
static_assert(kByteShiftPowers[2] == crc32_constants::kPolynomial,
              "x^32 mod P is P without its x^32 term");

// P is primitive: x has order 2^32 - 1, so x^(-n) = x^((2^32 - 1) - n) and
// no smaller power of x is 1.
constexpr std::uint64_t kOrderOfX = 0xFFFFFFFF;
static_assert(crc32_constants::x_to_the(kOrderOfX) == kOne, "x^(2^32 - 1) = 1 mod P");
// The order of x divides 2^32 - 1 by the check above. A smaller order would divide (2^32 - 1) / q
// for one of the five primes q, so these five tests rule out every proper divisor.
static_assert(crc32_constants::x_to_the(kOrderOfX / 3) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 5) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 17) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 257) != kOne &&
                  crc32_constants::x_to_the(kOrderOfX / 65537) != kOne,
              "no proper divisor of 2^32 - 1 = 3 * 5 * 17 * 257 * 65537 is the order of x");

// The CRC register (not inverted) after feeding `data`, by table look-ups:
// eight bytes at a time, then four, then one.
std::uint32_t update_register(std::uint32_t reg, const std::byte* data, std::size_t size) {
  const auto& t = kSliceTables;
  const auto load_le32 = [](const std::byte* p) {
    std::uint32_t v = 0;
    // memcpy because `data` may have any alignment.
    std::memcpy(&v, p, sizeof v);
    return v;  // the targets this tool supports are little-endian
  };
  for (; size >= 8; data += 8, size -= 8) {
    // The register is folded into the first four bytes, then each of the eight bytes is looked up
    // in the table for the number of bytes that follow it in the block: the first has seven after
    // it and uses t[7], the last uses t[0].
    const std::uint32_t low = load_le32(data) ^ reg;
    const std::uint32_t high = load_le32(data + 4);
    reg = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; size > 0; ++data, --size) {
    reg = (reg >> 8) ^ t[0][(reg ^ static_cast<std::uint32_t>(*data)) & 0xFF];
  }
  return reg;
}

}  // namespace

std::uint32_t crc32_update_portable(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  // A checksum is the inverted register. Undoing and redoing the inversion here lets one call's
  // result be the next call's input, and a checksum of 0 starts the register at 0xFFFFFFFF.
  return ~update_register(~checksum, data, size);
}

std::uint32_t multiply_mod_p_portable(std::uint32_t a, std::uint32_t b) {
  return crc32_constants::multiply(a, b);
}

namespace {

bool always_supported() { return true; }

// The order is the preference: best_supported_engine takes the first row whose predicate holds.
// The portable row must stay last, because it is supported everywhere and would hide the rows
// below it.
constexpr Crc32Engine kEngines[] = {
#if defined(__x86_64__)
    {"vpclmul_avx512", crc32_update_vpclmul_avx512, multiply_mod_p_pclmul,
     chunk_end_registers_avx512, vpclmul_avx512_supported},
    {"vpclmul_avx2", crc32_update_vpclmul_avx2, multiply_mod_p_pclmul,
     chunk_end_registers_by_update<crc32_update_vpclmul_avx2>, vpclmul_avx2_supported},
    {"pclmul", crc32_update_pclmul, multiply_mod_p_pclmul,
     chunk_end_registers_by_update<crc32_update_pclmul>, pclmul_supported},
#endif
    {"portable", crc32_update_portable, multiply_mod_p_portable,
     chunk_end_registers_by_update<crc32_update_portable>, always_supported},
};

const Crc32Engine* best_supported_engine() {
  for (const Crc32Engine& engine : kEngines) {
    if (engine.is_supported()) return &engine;
  }
  return &kEngines[std::size(kEngines) - 1];
}

// Chosen once; relaxed is enough since every engine gives the same results.
std::atomic<const Crc32Engine*> g_active_engine{nullptr};

}  // namespace

std::span<const Crc32Engine> crc32_engines() { return kEngines; }

const Crc32Engine& active_crc32_engine() {
  const Crc32Engine* engine = g_active_engine.load(std::memory_order_relaxed);
  if (engine == nullptr) {
    engine = best_supported_engine();
    // Threads that get here together may each make the choice. The pointer leads into a constant
    // table, so there is no other data whose visibility the store would have to order.
    g_active_engine.store(engine, std::memory_order_relaxed);
  }
  return *engine;
}

bool force_crc32_engine(std::string_view name) {
  for (const Crc32Engine& engine : kEngines) {
    if (engine.name == name && engine.is_supported()) {
      g_active_engine.store(&engine, std::memory_order_relaxed);
      return true;
    }
  }
  // An unknown name or an engine this processor can't run leaves the active engine as it was.
  return false;
}

std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  return active_crc32_engine().multiply(a, b);
}

Crc32Shift Crc32Shift::over_bytes(std::uint64_t byte_count) {
  const Crc32Multiply multiply = active_crc32_engine().multiply;
  std::uint32_t factor = kOne;
  for (int k = 0; byte_count != 0; ++k, byte_count >>= 1) {
    // Multiplies in one stored power per set bit of the count: 5 bytes is binary 101, so x^8 times
    // x^32 gives x^40. A count of 0 leaves kOne, the shift that changes nothing.
    if (byte_count & 1) factor = multiply(factor, kByteShiftPowers[k]);
  }
  return Crc32Shift(factor);
}

Crc32Shift Crc32Shift::back_over_bytes(std::uint64_t byte_count) {
  // Going back n bytes is going forward by the rest of the cycle, since x^(2^32 - 1) = 1. For n =
  // 1 that is 2^32 - 2 bytes, and 8 * (2^32 - 2) = 8 * (2^32 - 1) - 8, which leaves x^(-8).
  return over_bytes(kOrderOfX - byte_count % kOrderOfX);
}

Crc32Shift Crc32Shift::then(Crc32Shift other) const {
  return Crc32Shift(multiply_mod_p(factor_, other.factor_));
}

std::uint32_t Crc32Shift::apply(std::uint32_t checksum) const {
  return multiply_mod_p(factor_, checksum);
}

void Crc32State::feed(std::span<const std::byte> bytes) {
  // An empty span may hold a null pointer; returning here keeps it from the engine.
  if (bytes.empty()) return;
  checksum_ = active_crc32_engine().update(checksum_, bytes.data(), bytes.size());
  count_ += bytes.size();
}

void Crc32State::combine(const Crc32State& other) {
  if (other.count_ == 0) return;
  combine(other, Crc32Shift::over_bytes(other.count_));
}

// For callers that join many pieces of equal length and can compute the shift once. It must span
// exactly other.count_ bytes, with `other` directly following this piece: for a 4-byte `other`,
// the checksum is multiplied by x^32 before the xor. The inversions at both ends cancel out, so
// finished checksums combine directly.
void Crc32State::combine(const Crc32State& other, Crc32Shift shift_over_other) {
  if (other.count_ == 0) return;
  checksum_ = shift_over_other.apply(checksum_) ^ other.checksum_;
  count_ += other.count_;
}

}  // namespace tailseek
