#include "crc32.hpp"

#include <array>
#include <atomic>
#include <cstring>

#include "crc32_engines.hpp"

namespace tailseek {
namespace {

// P without its x^32 term, reflected (see crc32.hpp).
constexpr std::uint32_t kPolynomial = 0xEDB88320;

// x^0 mod P, reflected: the multiplicative identity.
constexpr std::uint32_t kOne = 0x80000000;

// Slice tables: kSliceTables[k][b] is the register after feeding byte b and
// then k zero bytes into a register of 0, i.e. b * x^(8k+32) mod P, so eight
// bytes can be folded in at once with eight independent look-ups.
constexpr auto kSliceTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const std::uint32_t previous = tables[k - 1][b];
      tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}();

constexpr std::uint32_t multiply_mod_p_constexpr(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  // Walk a's coefficients from x^0 up; b is multiplied by x at each step.
  for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b >> 1) ^ ((b & 1) ? kPolynomial : 0);
  }
  return product;
}

// kByteShiftPowers[k] = x^(8 * 2^k) mod P: the shift past 2^k bytes. The byte
// counts of a 64-bit length need k up to 63.
constexpr auto kByteShiftPowers = [] {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t power = kOne >> 8;  // x^8 mod P: the shift past one byte
  for (auto& entry : powers) {
    entry = power;
    power = multiply_mod_p_constexpr(power, power);
  }
  return powers;
}();

static_assert(kByteShiftPowers[0] == 0x00800000, "x^8 mod P");
static_assert(kByteShiftPowers[1] == 0x00008000, "x^16 mod P");
static_assert(kByteShiftPowers[2] == kPolynomial, "x^32 mod P is P without its x^32 term");

std::uint32_t load_le32(const std::byte* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;  // the targets this tool supports are little-endian
}

}  // namespace

std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  return multiply_mod_p_constexpr(a, b);
}

std::uint32_t crc32_update_portable(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  std::uint32_t crc = ~checksum;
  const auto& t = kSliceTables;
  for (; size >= 8; data += 8, size -= 8) {
    const std::uint32_t low = load_le32(data) ^ crc;
    const std::uint32_t high = load_le32(data + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; size > 0; ++data, --size) {
    crc = (crc >> 8) ^ t[0][(crc ^ static_cast<std::uint32_t>(*data)) & 0xFF];
  }
  return ~crc;
}

namespace {

bool always_supported() { return true; }

constexpr Crc32Engine kEngines[] = {
    {"portable", crc32_update_portable, always_supported},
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
  return false;
}

Crc32Shift Crc32Shift::over_bytes(std::uint64_t byte_count) {
  std::uint32_t factor = kOne;
  for (int k = 0; byte_count != 0; ++k, byte_count >>= 1) {
    if (byte_count & 1) factor = multiply_mod_p(factor, kByteShiftPowers[k]);
  }
  return Crc32Shift(factor);
}

Crc32Shift Crc32Shift::then(Crc32Shift other) const {
  return Crc32Shift(multiply_mod_p(factor_, other.factor_));
}

std::uint32_t Crc32Shift::apply(std::uint32_t checksum) const {
  return multiply_mod_p(factor_, checksum);
}

void Crc32State::feed(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  checksum_ = active_crc32_engine().update(checksum_, bytes.data(), bytes.size());
  count_ += bytes.size();
}

void Crc32State::combine(const Crc32State& other) {
  if (other.count_ == 0) return;
  checksum_ = Crc32Shift::over_bytes(other.count_).apply(checksum_) ^ other.checksum_;
  count_ += other.count_;
}

}  // namespace tailseek
