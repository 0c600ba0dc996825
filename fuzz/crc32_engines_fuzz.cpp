// Every CRC-32 engine this machine can run, against the bit-at-a-time
// reference: raw updates at any length and any alignment, and the Crc32State
// operations on top (feeding in two parts, starting from a known checksum,
// combining). The data sits at the very end of its heap block, so an engine
// reading past the end is caught by AddressSanitizer.
//
// Input layout: byte 0 the misalignment (0-63), bytes 1-4 a known checksum to
// start from, bytes 5-6 the split point, bytes 7-22 two byte counts for the
// shift identities; the rest is the data.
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

constexpr std::size_t kHeader = 23;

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
  }

  // Shifts past byte counts too large to feed: moving past a then b bytes is
  // moving past a + b (counts kept below 2^63 so the sum does not wrap).
  const auto a = load<std::uint64_t>(header + 7) >> 1;
  const auto b = load<std::uint64_t>(header + 15) >> 1;
  g_engine = "shift";
  expect_equal(Crc32Shift::over_bytes(a).then(Crc32Shift::over_bytes(b)).factor(),
               Crc32Shift::over_bytes(a + b).factor(), "shift(a) then shift(b) = shift(a + b)");
  expect_equal(Crc32Shift::over_bytes(a).apply(known),
               tailseek::multiply_mod_p(Crc32Shift::over_bytes(a).factor(), known), "apply");
  return 0;
}
