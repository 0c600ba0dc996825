// Every CRC-32 engine this machine can run, against the bit-at-a-time
// reference: raw updates at any length and any alignment, and the Crc32State
// operations on top (feeding in two parts, starting from a known checksum,
// combining), the engines' multiplications against one written here, and
// the search's zero scan (Crc32ZeroScan) on every engine against a register
// walked bit by bit here. The data sits at the very end of its heap block,
// so an engine reading past the end is caught by AddressSanitizer.
//
// Input layout: byte 0 the misalignment (0-63), bytes 1-4 a known checksum to
// start from, bytes 5-6 the split point, bytes 7-22 two byte counts for the
// shift identities; for the scan, bytes 23-24 the stride, bytes 25-28 the
// start register, bytes 29-32 piece sizes used in turn, bytes 33-36 where
// and how the register is made zero (see plant_zero_registers); the rest is
// the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crc32_reference.hpp"
#include "engines.hpp"
#include "tailseek/crc32.hpp"
#include "tailseek/zero_scan.hpp"

namespace {

using tailseek::BoundaryRun;
using tailseek::Crc32Shift;
using tailseek::Crc32State;
using tailseek::testing::reference_crc32;

constexpr std::size_t kHeader = 37;

std::string_view g_engine;  // for the mismatch report

void expect(bool ok, const char* what, std::uint32_t got, std::uint32_t want) {
  if (ok) return;
  std::fprintf(stderr, "engine %.*s: %s: got %08x, want %08x\n", static_cast<int>(g_engine.size()),
               g_engine.data(), what, got, want);
  std::abort();
}

void expect_equal(std::uint32_t got, std::uint32_t want, const char* what) {
  expect(got == want, what, got, want);
}
void expect_equal(tailseek::Crc32 got, std::uint32_t want, const char* what) {
  expect_equal(static_cast<std::uint32_t>(got), want, what);
}
void expect_equal(tailseek::Crc32Register got, std::uint32_t want, const char* what) {
  expect_equal(got.bits(), want, what);
}

// a * b mod P for reflected polynomials, by the plain-order reference.
std::uint32_t reference_multiply(std::uint32_t a, std::uint32_t b) {
  using tailseek::testing::reflect;
  return reflect(tailseek::testing::plain_multiply_mod_p(reflect(a), reflect(b)));
}

template <typename T>
T load(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The scan's yardstick is built without coverage feedback, so the fuzzer
// steers by the code under test, and without UBSan's checks, which slow a
// loop over every bit many times over (AddressSanitizer stays on).
#define TAILSEEK_NOT_STEERING __attribute__((no_sanitize("coverage", "undefined")))

// The raw register (no preset, no final inversion) after one more byte, a
// bit at a time.
TAILSEEK_NOT_STEERING inline std::uint32_t register_after(std::uint32_t reg, std::byte b) {
  reg ^= static_cast<std::uint32_t>(b);
  for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  return reg;
}

// Bytes 23-24: strides on both sides of the switch to the engine at 64, up
// to a few KiB (the engine's streams side by side), up to 16 KiB, and
// beyond any data (no boundary at all).
std::uint64_t stride_for(std::uint16_t selector) {
  const std::uint64_t low = selector & 0x3FFF;
  switch (selector >> 14) {
    case 0:
      return 1 + low % 80;
    case 1:
      return 64 + low % 1100;
    case 2:
      return 1 + low;
    default:
      return (std::uint64_t{1} << 63) - 1 - low;
  }
}

// A piece size byte: 0 for all that is left, up to 191 bytes as is, then
// steps of 271 bytes up to all of the longest data.
std::size_t piece_size_for(std::uint8_t selector, std::size_t left) {
  if (selector == 0) return left;
  const std::size_t size = selector < 192 ? selector : std::size_t{selector - 191u} * 271;
  return std::min(size, left);
}

// Makes the register fed from `start` zero at some places, as it is where
// the search matches: the 4 bytes ending at such a place become the
// register before them (feeding 4 bytes D to a register r gives
// (r xor D) * x^32, zero exactly when D == r), and `zeros` zero bytes after
// it keep it zero. Bytes 33-34 give the first place, byte 35 with its top
// bit set rounds it down to a boundary and in its low bits the zeros after
// it (in eights), byte 36 how many strides (at least 4 bytes) apart further
// places follow, 0 for none.
TAILSEEK_NOT_STEERING
void plant_zero_registers(std::span<std::byte> data, std::uint32_t start, std::uint64_t stride,
                          const std::uint8_t* header) {
  std::uint64_t place = load<std::uint16_t>(header + 33) % (data.size() + 1);
  if ((header[35] & 0x80) != 0) place -= place % stride;
  const std::uint64_t zeros = std::uint64_t{header[35] & 0x7Fu} * 8;
  const std::uint64_t gap = header[36] == 0 || stride > data.size()
                                ? data.size() + 1
                                : std::max<std::uint64_t>(header[36] * stride, 4);
  std::byte* bytes = data.data();
  std::uint32_t reg = start;
  std::uint64_t at = 0;
  for (; place >= 4 && place <= data.size(); place += gap) {
    for (; at < place - 4; ++at) reg = register_after(reg, bytes[at]);
    for (int k = 0; k < 4; ++k) bytes[place - 4 + k] = static_cast<std::byte>(reg >> (8 * k));
    reg = 0;  // also when the zeros after the place before reach past this one
    at = place;
    for (const std::uint64_t end = std::min<std::uint64_t>(place + zeros, data.size()); at < end;
         ++at) {
      bytes[at] = std::byte{0};
    }
    if (gap > data.size()) break;  // also keeps place + gap from wrapping
  }
}

// The register from `start` after every byte (registers[k] after k bytes),
// and at which boundaries it is zero.
TAILSEEK_NOT_STEERING
void walk_registers(std::span<const std::byte> data, std::uint32_t start, std::uint64_t stride,
                    std::uint32_t* registers, std::uint8_t* zero_at) {
  const std::byte* bytes = data.data();
  registers[0] = start;
  for (std::size_t k = 0; k < data.size(); ++k) {
    registers[k + 1] = register_after(registers[k], bytes[k]);
    if ((k + 1) % stride == 0 && registers[k + 1] == 0) zero_at[(k + 1) / stride] = 1;
  }
}

// Checks the scan's reports as they come: in increasing order, each within
// the bytes of the feed that reports it; and marks the boundaries reported.
class CheckingSink final : public tailseek::BoundaryRunSink {
 public:
  explicit CheckingSink(std::vector<std::uint8_t>& marks) : marks_(&marks) {}

  // The boundaries in (from, to] are the ones the next feed may report.
  void expect_feed(std::uint64_t from, std::uint64_t to, std::uint64_t stride) {
    first_allowed_ = from / stride + 1;
    last_allowed_ = to / stride;
  }

  void add(BoundaryRun run) override {
    if (run.first > run.last || run.first < first_allowed_ || run.last > last_allowed_ ||
        (any_ && run.first < previous_first_)) {
      std::fprintf(stderr,
                   "engine %.*s: scan reported boundaries %llu-%llu: out of order or outside "
                   "%llu-%llu, the bytes fed\n",
                   static_cast<int>(g_engine.size()), g_engine.data(),
                   static_cast<unsigned long long>(run.first),
                   static_cast<unsigned long long>(run.last),
                   static_cast<unsigned long long>(first_allowed_),
                   static_cast<unsigned long long>(last_allowed_));
      std::abort();
    }
    any_ = true;
    previous_first_ = run.first;
    for (std::uint64_t n = run.first; n <= run.last; ++n) (*marks_)[n] = 1;
  }

 private:
  std::vector<std::uint8_t>* marks_;
  std::uint64_t first_allowed_ = 0;
  std::uint64_t last_allowed_ = 0;
  std::uint64_t previous_first_ = 0;
  bool any_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeader] = {};
  std::memcpy(header, data, std::min(size, kHeader));
  const std::size_t length = size > kHeader ? size - kHeader : 0;

  const std::size_t misalignment = header[0] % 64;
  const auto known = load<std::uint32_t>(header + 1);
  const std::size_t split = length == 0 ? 0 : load<std::uint16_t>(header + 5) % (length + 1);

  // Exactly sized, so the last byte is the last of the heap block.
  std::vector<std::byte> block(misalignment + length);
  if (length != 0) std::memcpy(block.data() + misalignment, data + kHeader, length);
  const std::span<const std::byte> bytes = std::span(block).subspan(misalignment);
  const auto first = bytes.first(split);
  const auto second = bytes.subspan(split);

  const std::uint32_t whole = reference_crc32(bytes);
  const std::uint32_t from_known = reference_crc32(bytes, known);
  const std::uint32_t second_alone = reference_crc32(second);

  // Multiplicands: the data's 32-bit words, each with the one after it.
  std::vector<std::uint32_t> words(length / 4);
  for (std::size_t k = 0; k < words.size(); ++k) std::memcpy(&words[k], data + kHeader + 4 * k, 4);
  std::vector<std::uint32_t> products(words.size() > 0 ? words.size() - 1 : 0);
  for (std::size_t k = 0; k < products.size(); ++k) {
    products[k] = reference_multiply(words[k], words[k + 1]);
  }

  // The scan's data, its own copy at the end of its block too, with zero
  // registers planted; the register after every byte and the boundaries
  // where it is zero.
  const std::uint64_t stride = stride_for(load<std::uint16_t>(header + 23));
  const auto start = load<std::uint32_t>(header + 25);
  std::vector<std::byte> scan_block(misalignment + length);
  const std::span<std::byte> scan_bytes = std::span(scan_block).subspan(misalignment);
  std::copy(bytes.begin(), bytes.end(), scan_bytes.begin());
  plant_zero_registers(scan_bytes, start, stride, header);
  std::vector<std::uint32_t> registers(length + 1);
  std::vector<std::uint8_t> zero_at(length / stride + 1);
  walk_registers(scan_bytes, start, stride, registers.data(), zero_at.data());

  for (const auto& engine : tailseek::crc32_engines()) {
    if (!engine.is_supported()) continue;
    g_engine = engine.name;
    if (!tailseek::force_crc32_engine(engine.name)) std::abort();

    expect_equal(engine.update(0, bytes.data(), bytes.size()), whole, "update from 0");
    expect_equal(engine.update(known, bytes.data(), bytes.size()), from_known,
                 "update from a known checksum");
    expect_equal(engine.update(engine.update(known, first.data(), first.size()), second.data(),
                               second.size()),
                 from_known, "update in two parts");

    Crc32State fed_in_parts = Crc32State::fresh();
    fed_in_parts.feed(first);
    Crc32State tail = Crc32State::fresh();
    tail.feed(second);
    Crc32State combined = fed_in_parts;  // a copy goes on alone
    fed_in_parts.feed(second);
    expect_equal(fed_in_parts.checksum(), whole, "feed in two parts");
    expect(fed_in_parts.count() == length, "count after feeding", 0, 0);
    expect_equal(tail.checksum(), second_alone, "feed the second part alone");

    combined.combine(tail);
    expect_equal(combined.checksum(), whole, "combine the two parts");
    expect(combined.count() == length, "count after combine", 0, 0);

    Crc32State from_checksum = Crc32State::from_checksum(tailseek::Crc32(known));
    from_checksum.combine(tail);
    expect_equal(from_checksum.checksum(), reference_crc32(second, known),
                 "from_checksum then combine");
    Crc32State fed_from_checksum = Crc32State::from_checksum(tailseek::Crc32(known));
    fed_from_checksum.feed(bytes);
    expect_equal(fed_from_checksum.checksum(), from_known, "from_checksum then feed");

    Crc32State unchanged = Crc32State::from_checksum(tailseek::Crc32(known));
    unchanged.combine(Crc32State::fresh());
    expect_equal(unchanged.checksum(), known, "combine with nothing");

    Crc32State combined_by_shift = Crc32State::fresh();
    combined_by_shift.feed(first);
    combined_by_shift.combine(tail, Crc32Shift::over_bytes(tail.count()));
    expect_equal(combined_by_shift.checksum(), whole, "combine with a given shift");

    for (std::size_t k = 0; k < products.size(); ++k) {
      expect_equal(engine.multiply(words[k], words[k + 1]), products[k], "multiply");
    }

    // Shifts past byte counts too large to feed: moving past a then b bytes
    // is moving past a + b (counts kept below 2^63 so the sum does not wrap),
    // and moving back over a bytes undoes moving past them.
    const auto a = load<std::uint64_t>(header + 7) >> 1;
    const auto b = load<std::uint64_t>(header + 15) >> 1;
    expect_equal(Crc32Shift::over_bytes(a).then(Crc32Shift::over_bytes(b)).factor(),
                 Crc32Shift::over_bytes(a + b).factor(), "shift(a) then shift(b) = shift(a + b)");
    const tailseek::Crc32Register known_register(known);
    expect_equal(Crc32Shift::over_bytes(a).apply(known_register),
                 reference_multiply(Crc32Shift::over_bytes(a).factor(), known), "apply");
    expect_equal(
        Crc32Shift::back_over_bytes(a).apply(Crc32Shift::over_bytes(a).apply(known_register)),
        known, "shift back over a after shifting past a");

    // The scan, fed in pieces: the register and position after each, and
    // the boundaries where the register is zero, exactly.
    std::vector<std::uint8_t> reported(zero_at.size());
    CheckingSink sink(reported);
    tailseek::Crc32ZeroScan scan(tailseek::Crc32Register(start), stride);
    for (std::size_t done = 0, turn = 0; done < length || turn == 0; ++turn) {
      const std::size_t piece = piece_size_for(header[29 + turn % 4], length - done);
      sink.expect_feed(done, done + piece, stride);
      scan.feed(std::span<const std::byte>(scan_bytes).subspan(done, piece), sink);
      done += piece;
      expect(scan.position() == done, "scan: position after a piece",
             static_cast<std::uint32_t>(scan.position()), static_cast<std::uint32_t>(done));
      expect_equal(scan.raw_register(), registers[done], "scan: register after a piece");
    }
    for (std::size_t n = 1; n < zero_at.size(); ++n) {
      if (reported[n] == zero_at[n]) continue;
      std::fprintf(stderr, "engine %.*s: scan at stride %llu: boundary %zu %s\n",
                   static_cast<int>(g_engine.size()), g_engine.data(),
                   static_cast<unsigned long long>(stride), n,
                   zero_at[n] ? "not reported, yet the register is zero there"
                              : "reported, yet the register is not zero there");
      std::abort();
    }
  }
  return 0;
}
