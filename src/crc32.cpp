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
    power = crc32_constants::multiply(power, power);  // 8 * 2^k overflows 64 bits near the end
  }
  return powers;
}();

static_assert(kByteShiftPowers[0] == 0x00800000, "x^8 mod P");
static_assert(kByteShiftPowers[1] == 0x00008000, "x^16 mod P");
static_assert(kByteShiftPowers[2] == crc32_constants::kPolynomial,
              "x^32 mod P is P without its x^32 term");

std::uint32_t load_le32(const std::byte* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;  // the targets this tool supports are little-endian
}

// The CRC register (not inverted) after feeding `data`, by table look-ups:
// eight bytes at a time, then four, then one. For the short pieces of the
// side-by-side streams, where a call through the engine would cost more
// than the work.
inline std::uint32_t update_register(std::uint32_t reg, const std::byte* data, std::size_t size) {
  const auto& t = kSliceTables;
  for (; size >= 8; data += 8, size -= 8) {
    const std::uint32_t low = load_le32(data) ^ reg;
    const std::uint32_t high = load_le32(data + 4);
    reg = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  if (size >= 4) {
    const std::uint32_t word = load_le32(data) ^ reg;
    reg =
        t[3][word & 0xFF] ^ t[2][(word >> 8) & 0xFF] ^ t[1][(word >> 16) & 0xFF] ^ t[0][word >> 24];
    data += 4;
    size -= 4;
  }
  for (; size > 0; ++data, --size) {
    reg = (reg >> 8) ^ t[0][(reg ^ static_cast<std::uint32_t>(*data)) & 0xFF];
  }
  return reg;
}

// Pieces up to this size are fed as side-by-side streams by table look-ups;
// longer ones one after another by the engine, which is fast enough per call.
constexpr std::size_t kShortPiece = 64;

}  // namespace

std::uint32_t crc32_update_portable(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  return ~update_register(~checksum, data, size);
}

std::uint32_t multiply_mod_p_portable(std::uint32_t a, std::uint32_t b) {
  return crc32_constants::multiply(a, b);
}

void multiply_mod_p_each_portable(const std::uint32_t* a, const std::uint32_t* b,
                                  std::uint32_t* out, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) out[k] = crc32_constants::multiply(a[k], b[k]);
}

namespace {

bool always_supported() { return true; }

constexpr Crc32Engine kEngines[] = {
    {"vpclmul_avx512", crc32_update_vpclmul_avx512, multiply_mod_p_pclmul,
     multiply_mod_p_each_avx512, vpclmul_avx512_supported},
    {"vpclmul_avx2", crc32_update_vpclmul_avx2, multiply_mod_p_pclmul, multiply_mod_p_each_pclmul,
     vpclmul_avx2_supported},
    {"pclmul", crc32_update_pclmul, multiply_mod_p_pclmul, multiply_mod_p_each_pclmul,
     pclmul_supported},
    {"portable", crc32_update_portable, multiply_mod_p_portable, multiply_mod_p_each_portable,
     always_supported},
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

std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  return active_crc32_engine().multiply(a, b);
}

Crc32Shift Crc32Shift::over_bytes(std::uint64_t byte_count) {
  const Crc32Multiply multiply = active_crc32_engine().multiply;
  std::uint32_t factor = kOne;
  for (int k = 0; byte_count != 0; ++k, byte_count >>= 1) {
    if (byte_count & 1) factor = multiply(factor, kByteShiftPowers[k]);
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

namespace {

// The side-by-side feeding of short pieces (see feed_pieces). kPieceSize is
// the piece size when known at compile time, so the look-ups unroll; 0 means
// `piece_size`. Returns the register after the last piece.
template <std::size_t kPieceSize>
std::uint32_t feed_pieces_side_by_side(std::uint32_t reg, const std::byte* data,
                                       std::size_t piece_size, std::uint32_t* out,
                                       std::size_t count) {
  const std::size_t size = kPieceSize != 0 ? kPieceSize : piece_size;
  // One stream of look-ups waits on itself at every byte. Cut each block of
  // pieces into kLanes stretches and feed them side by side. Each stretch
  // needs the register at its start: the folding engine, many times faster
  // than look-ups, runs over the stretches before it to find them. Blocks
  // are small enough to stay in cache between the two passes. Six streams
  // hide a look-up's latency; eight run out of registers and go slower.
  constexpr std::size_t kLanes = 6;
  constexpr std::size_t kBlockPieces = kLanes * 4096;
  const Crc32Update update = active_crc32_engine().update;
  for (std::size_t done = 0; done < count;) {
    const std::size_t block = std::min(kBlockPieces, count - done);
    const std::size_t lane_pieces = block / kLanes;
    std::array<std::uint32_t, kLanes> lane_reg{};
    lane_reg[0] = reg;
    for (std::size_t j = 1; j < kLanes; ++j) {
      lane_reg[j] =
          ~update(~lane_reg[j - 1], data + (j - 1) * lane_pieces * size, lane_pieces * size);
    }
    for (std::size_t m = 0; m < lane_pieces; ++m) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        const std::size_t k = j * lane_pieces + m;
        lane_reg[j] = update_register(lane_reg[j], data + k * size, size);
        out[k] = ~lane_reg[j];
      }
    }
    // The last stretch takes what does not divide evenly.
    reg = lane_reg[kLanes - 1];
    for (std::size_t k = kLanes * lane_pieces; k < block; ++k) {
      reg = update_register(reg, data + k * size, size);
      out[k] = ~reg;
    }
    data += block * size;
    out += block;
    done += block;
  }
  return reg;
}

// The side-by-side streams of feed_repeatedly: lane j holds the register
// after feed k + j, and a step feeds it `copies` (kLanes copies of the piece,
// kStepSize bytes when known at compile time, else `step_size`).
template <std::size_t kLanes, std::size_t kStepSize>
void feed_repeatedly_side_by_side(std::array<std::uint32_t, kLanes>& lane_reg,
                                  const std::byte* copies, std::size_t step_size,
                                  std::uint32_t* out, std::size_t count) {
  const std::size_t size = kStepSize != 0 ? kStepSize : step_size;
  // A local copy, which the stores to `out` cannot alias, stays in registers.
  std::array<std::uint32_t, kLanes> reg = lane_reg;
  std::size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      reg[j] = update_register(reg[j], copies, size);
      out[k + j] = ~reg[j];
    }
  }
  for (std::size_t j = 0; k < count; ++j, ++k) out[k] = ~update_register(reg[j], copies, size);
}

}  // namespace

void Crc32State::feed_pieces(std::span<const std::byte> bytes, std::size_t piece_size,
                             std::span<std::uint32_t> checksums) {
  const std::size_t count = checksums.size();
  if (piece_size > kShortPiece) {
    for (std::size_t k = 0; k < count; ++k) {
      feed(bytes.subspan(k * piece_size, piece_size));
      checksums[k] = checksum_;
    }
    return;
  }
  const std::uint32_t reg = ~checksum_;
  std::uint32_t* out = checksums.data();
  switch (piece_size) {
    case 1:
      checksum_ = ~feed_pieces_side_by_side<1>(reg, bytes.data(), 1, out, count);
      break;
    case 2:
      checksum_ = ~feed_pieces_side_by_side<2>(reg, bytes.data(), 2, out, count);
      break;
    case 4:
      checksum_ = ~feed_pieces_side_by_side<4>(reg, bytes.data(), 4, out, count);
      break;
    default:
      checksum_ = ~feed_pieces_side_by_side<0>(reg, bytes.data(), piece_size, out, count);
      break;
  }
  count_ += count * piece_size;
}

void Crc32State::feed_repeatedly(std::span<const std::byte> bytes,
                                 std::span<std::uint32_t> checksums) {
  const std::size_t count = checksums.size();
  // Each stream takes kLanes copies per step, so more streams mean more
  // look-ups per checksum: four balance that against waiting.
  constexpr std::size_t kLanes = 4;
  if (bytes.size() > kShortPiece || count < 4 * kLanes) {
    for (auto& checksum : checksums) {
      feed(bytes);
      checksum = checksum_;
    }
    return;
  }
  // The checksum after feed k+1 depends on the one after feed k alone, so a
  // stream for every kLanes-th feed, each taking kLanes copies at a step,
  // runs beside the others instead of waiting on them.
  std::array<std::byte, kLanes * kShortPiece> copies{};
  for (std::size_t j = 0; j < kLanes; ++j) {
    std::copy(bytes.begin(), bytes.end(), copies.begin() + j * bytes.size());
  }
  std::array<std::uint32_t, kLanes> lane_reg{};
  for (std::size_t j = 0; j < kLanes; ++j) {
    feed(bytes);
    checksums[j] = checksum_;
    lane_reg[j] = ~checksum_;
  }
  std::uint32_t* out = checksums.data() + kLanes;
  const std::size_t rest = count - kLanes;
  if (bytes.size() == 1) {
    feed_repeatedly_side_by_side<kLanes, kLanes>(lane_reg, copies.data(), kLanes, out, rest);
  } else {
    feed_repeatedly_side_by_side<kLanes, 0>(lane_reg, copies.data(), kLanes * bytes.size(), out,
                                            rest);
  }
  checksum_ = checksums[count - 1];
  count_ += rest * bytes.size();
}

void Crc32State::combine(const Crc32State& other) {
  if (other.count_ == 0) return;
  combine(other, Crc32Shift::over_bytes(other.count_));
}

void Crc32State::combine(const Crc32State& other, Crc32Shift shift_over_other) {
  if (other.count_ == 0) return;
  checksum_ = shift_over_other.apply(checksum_) ^ other.checksum_;
  count_ += other.count_;
}

}  // namespace tailseek
