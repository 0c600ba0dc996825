// Every CRC-32 engine this machine can run, against the bit-at-a-time
// reference: raw updates at any length and any alignment, and the Crc32State
// operations on top (feeding in two parts, in pieces and repeatedly, starting
// from a known checksum, combining), and the engines' multiplications against
// one written here. The data sits at the very end of its heap block, so an
// engine reading past the end is caught by AddressSanitizer.
//
// Input layout: byte 0 the misalignment (0-63), bytes 1-4 a known checksum to
// start from, bytes 5-6 the split point, bytes 7-22 two byte counts for the
// shift identities, byte 23 a piece size, byte 24 a repeat count; the rest is
// the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "crc32.hpp"
#include "crc32_engines.hpp"
#include "crc32_reference.hpp"

namespace {

using tailseek::Crc32Shift;
using tailseek::Crc32State;
using tailseek::testing::reference_crc32;

constexpr std::size_t kHeader = 25;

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

// a * b mod P for reflected polynomials, one coefficient of a at a time
// from x^0 (bit 31) up, b multiplied by x at each step.
std::uint32_t reference_multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int degree = 0; degree < 32; ++degree) {
    if ((a >> (31 - degree)) & 1) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320 : b >> 1;
  }
  return product;
}

template <typename T>
T load(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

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

  // Feeding the data piece by piece, and its first part over and over.
  const std::size_t piece_size = 1 + header[23] % 96;
  std::vector<std::uint32_t> piece_crcs(length / piece_size);
  for (std::size_t k = 0; k < piece_crcs.size(); ++k) {
    piece_crcs[k] = reference_crc32(bytes.subspan(k * piece_size, piece_size),
                                    k == 0 ? known : piece_crcs[k - 1]);
  }
  // Kept short: the reference pays for every repetition, and pieces past 64
  // bytes already take the plain way.
  const auto repeated_piece = first.first(std::min<std::size_t>(first.size(), 160));
  std::vector<std::uint32_t> repeat_crcs(header[24] % 48);
  for (std::size_t k = 0; k < repeat_crcs.size(); ++k) {
    repeat_crcs[k] = reference_crc32(repeated_piece, k == 0 ? known : repeat_crcs[k - 1]);
  }
  // Multiplicands: the data's 32-bit words, each with the one after it.
  std::vector<std::uint32_t> words(length / 4);
  for (std::size_t k = 0; k < words.size(); ++k) std::memcpy(&words[k], data + kHeader + 4 * k, 4);
  std::vector<std::uint32_t> products(words.size() > 0 ? words.size() - 1 : 0);
  for (std::size_t k = 0; k < products.size(); ++k) {
    products[k] = reference_multiply(words[k], words[k + 1]);
  }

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

    Crc32State from_checksum = Crc32State::from_checksum(known);
    from_checksum.combine(tail);
    expect_equal(from_checksum.checksum(), reference_crc32(second, known),
                 "from_checksum then combine");
    Crc32State fed_from_checksum = Crc32State::from_checksum(known);
    fed_from_checksum.feed(bytes);
    expect_equal(fed_from_checksum.checksum(), from_known, "from_checksum then feed");

    Crc32State unchanged = Crc32State::from_checksum(known);
    unchanged.combine(Crc32State::fresh());
    expect_equal(unchanged.checksum(), known, "combine with nothing");

    Crc32State combined_by_shift = Crc32State::fresh();
    combined_by_shift.feed(first);
    combined_by_shift.combine(tail, Crc32Shift::over_bytes(tail.count()));
    expect_equal(combined_by_shift.checksum(), whole, "combine with a given shift");

    std::vector<std::uint32_t> got(piece_crcs.size());
    Crc32State in_pieces = Crc32State::from_checksum(known);
    in_pieces.feed_pieces(bytes, piece_size, got);
    for (std::size_t k = 0; k < got.size(); ++k) {
      expect_equal(got[k], piece_crcs[k], "feed_pieces");
    }
    got.assign(repeat_crcs.size(), 0);
    Crc32State repeated = Crc32State::from_checksum(known);
    repeated.feed_repeatedly(repeated_piece, got);
    for (std::size_t k = 0; k < got.size(); ++k) {
      expect_equal(got[k], repeat_crcs[k], "feed_repeatedly");
    }

    for (std::size_t k = 0; k < products.size(); ++k) {
      expect_equal(engine.multiply(words[k], words[k + 1]), products[k], "multiply");
    }
    if (!products.empty()) {
      got.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(products.size()));
      engine.multiply_each(got.data(), &words[1], got.data(), got.size());  // out aliases a
      for (std::size_t k = 0; k < got.size(); ++k) {
        expect_equal(got[k], products[k], "multiply_each");
      }
    }

    // Shifts past byte counts too large to feed: moving past a then b bytes
    // is moving past a + b (counts kept below 2^63 so the sum does not wrap).
    const auto a = load<std::uint64_t>(header + 7) >> 1;
    const auto b = load<std::uint64_t>(header + 15) >> 1;
    expect_equal(Crc32Shift::over_bytes(a).then(Crc32Shift::over_bytes(b)).factor(),
                 Crc32Shift::over_bytes(a + b).factor(), "shift(a) then shift(b) = shift(a + b)");
    expect_equal(Crc32Shift::over_bytes(a).apply(known),
                 reference_multiply(Crc32Shift::over_bytes(a).factor(), known), "apply");
  }
  return 0;
}
