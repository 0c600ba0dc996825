// The search, differentially: the lines it prints for a file fed to it in
// pieces must be exactly those the shared oracle finds (zero_fill_oracle.hpp:
// the CRC of the zero-filled copy at every candidate boundary without the
// search's algebra), itself checked against zeroing and checksumming bit by
// bit on small files.
//
// Input layout: byte 0 picks the chunk size, byte 1 the boundary whose
// zero-filled CRC is the target (so the target hits), byte 2 the CRC engine,
// whether to take the target raw from bytes 3-6 instead (likely no hit) and
// whether to feed empty pieces between the others; bytes 7-10 are piece
// sizes, used in turn; byte 11, when not 0, plants further matches every
// that many chunks after the target's boundary, and byte 12 is the number of
// zero bytes after each; the rest, up to kMaxFile bytes, is the file.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines.hpp"
#include "fake_platform.hpp"
#include "match_set.hpp"
#include "reporting.hpp"
#include "zero_fill_oracle.hpp"
#include "zero_fill_search.hpp"

namespace {

// Long enough for chunks of 32 to 72 bytes to fill the held-back matches of
// the search's side-by-side streams (eight streams of 97 chunks, every other
// one a match), and for the matches to turn into a bitmap; the search here
// is linear, and takes about a millisecond at this length.
constexpr std::size_t kMaxFile = std::size_t{56} * 1024;
constexpr std::size_t kHeader = 13;
// Below this, the search here is also checked against zeroing and
// checksumming each copy whole.
constexpr std::size_t kLiteralCheckBelow = 128;

// Given that the search's register is zero at boundary `first` (the target
// is the CRC of the copy zeroed from there), makes it zero again every
// `every` chunks after it (at least 4 bytes on), followed by `zeros_after`
// zero bytes each time, and returns the boundaries so made to match, `first`
// included. Feeding 4 bytes D to a register r gives (r xor D) * x^32, zero
// exactly when D == r: the 4 bytes before each such boundary become the
// register there, counted from zero at the one before. Zero bytes keep a
// zero register zero. The bytes up to `first` stay as they were, and with
// them the target.
TAILSEEK_ORACLE
std::vector<std::uint64_t> plant_matches(std::span<std::byte> file, std::uint64_t first,
                                         std::uint64_t chunk_size, std::uint64_t last_boundary,
                                         std::uint64_t every, std::uint64_t zeros_after) {
  std::vector<std::uint64_t> planted{first};
  if (every == 0) return planted;
  std::byte* bytes = file.data();
  const std::uint64_t gap =
      std::max<std::uint64_t>(every, (4 + chunk_size - 1) / chunk_size) * chunk_size;
  std::uint32_t reg = 0;
  std::uint64_t at = first;
  for (std::uint64_t next = first + gap; next <= last_boundary; next += gap) {
    // The zeros after the one before left the register zero: no need to walk them.
    for (; at < next - 4; ++at) reg = tailseek::testing::kOracleTable.step(reg, bytes[at]);
    for (int k = 0; k < 4; ++k) bytes[next - 4 + k] = static_cast<std::byte>(reg >> (8 * k));
    reg = 0;
    at = next;
    const std::uint64_t zeros_end = std::min<std::uint64_t>(next + zeros_after, file.size());
    for (; at < zeros_end; ++at) bytes[at] = std::byte{0};
    planted.push_back(next);
  }
  return planted;
}

// The lines for the matching boundaries, largest first.
TAILSEEK_ORACLE
std::string lines_for(const std::vector<std::uint32_t>& crcs, std::uint64_t chunk_size,
                      std::uint64_t last_boundary, std::uint32_t target) {
  constexpr std::string_view kHead = "zeroed from ";
  const std::uint32_t* crc = crcs.data();
  std::string lines;
  std::size_t used = 0;
  for (std::uint64_t x = last_boundary; x >= chunk_size; x -= chunk_size) {
    if (crc[x] != target) continue;
    if (lines.size() - used < kHead.size() + 17)
      lines.resize(std::max<std::size_t>(4096, 2 * lines.size()));
    char* out = std::copy(kHead.begin(), kHead.end(), lines.data() + used);
    out = std::to_chars(out, lines.data() + lines.size(), x, 16).ptr;
    *out++ = '\n';
    used = static_cast<std::size_t>(out - lines.data());
  }
  lines.resize(used);
  return lines;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Byte 0 of the header: chunk sizes 1 to 72 (the short strides, and chunk
// ends of two to four 16-byte blocks and a partial one), then up to a few
// KiB, then past the file's end, then the largest the tool accepts.
std::uint64_t chunk_size_for(std::uint8_t selector, std::size_t file_size) {
  if (selector < 128) return 1 + selector % 72;
  if (selector < 254) return 73 + std::uint64_t{selector - 128u} * 33;
  if (selector == 254) return file_size + 1;
  return (std::uint64_t{1} << 63) - 1;
}

// A piece size byte: 0 for all that is left, up to 191 bytes as is, then
// steps of 509 bytes up to about 32 KiB.
std::size_t piece_size_for(std::uint8_t selector, std::size_t left) {
  if (selector == 0) return left;
  const std::size_t size = selector < 192 ? selector : std::size_t{selector - 191u} * 509;
  return std::min(size, left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeader] = {};
  std::memcpy(header, data, std::min(size, kHeader));
  const std::size_t file_size = size > kHeader ? std::min(size - kHeader, kMaxFile) : 0;
  std::vector<std::byte> file(file_size);
  if (file_size != 0) std::memcpy(file.data(), data + kHeader, file_size);

  const std::uint64_t chunk_size = chunk_size_for(header[0], file.size());
  const std::uint64_t n_chunks = file.size() / chunk_size;
  const std::uint64_t last_boundary = n_chunks * chunk_size;

  std::uint32_t target = 0;
  const bool raw_target = (header[2] & 1) != 0 || n_chunks == 0;
  std::vector<std::uint64_t> planted;  // boundaries that must match
  if (raw_target) {
    std::memcpy(&target, header + 3, sizeof target);
  } else {
    const std::uint64_t first = (1 + header[1] % n_chunks) * chunk_size;
    target = tailseek::testing::zero_filled_crcs(file)[first];
    planted = plant_matches(file, first, chunk_size, last_boundary, header[11], header[12]);
  }

  const std::vector<std::uint32_t> crcs = tailseek::testing::zero_filled_crcs(file);
  const std::string want = lines_for(crcs, chunk_size, last_boundary, target);
  // Guards on the search here and on the planting above.
  for (std::uint64_t x : planted) {
    if (crcs[x] != target) fail("a planted boundary does not match: " + std::to_string(x));
  }
  for (std::size_t x = 0; file.size() < kLiteralCheckBelow && x <= file.size(); ++x) {
    if (crcs[x] != tailseek::testing::literally_zeroed_crc(file, x)) fail("the oracle is wrong");
  }

  std::vector<const tailseek::Crc32Engine*> engines;
  for (const auto& engine : tailseek::crc32_engines()) {
    if (engine.is_supported()) engines.push_back(&engine);
  }
  const auto* engine = engines[(header[2] >> 1) % engines.size()];
  if (!tailseek::force_crc32_engine(engine->name)) std::abort();

  tailseek::testing::FakePlatform platform;
  // Up to a megabyte of lines: grown a write at a time, it would cost more than the search.
  platform.output.reserve(want.size());
  const bool empty_pieces = (header[2] & 0x80) != 0;
  std::size_t held = 0;
  try {
    tailseek::ZeroFillSearch search(platform, file.size(), chunk_size, tailseek::Crc32(target));
    const std::span<const std::byte> bytes(file);
    for (std::size_t done = 0, turn = 0; done < bytes.size(); ++turn) {
      if (empty_pieces) search.feed(bytes.subspan(done, 0));
      const std::size_t piece = piece_size_for(header[7 + turn % 4], bytes.size() - done);
      search.feed(bytes.subspan(done, piece));
      done += piece;
    }
    tailseek::print_matches(platform, search.matches(), chunk_size);
    held = search.matches().bytes_held();
  } catch (...) {
    fail("the search ended the run: " + platform.error);
  }

  if (platform.output != want || !platform.error.empty()) {
    std::fprintf(stderr,
                 "search mismatch: engine %.*s, file %zu bytes, chunk %llu, target %08x\n"
                 "got:\n%.4000swant:\n%.4000s",
                 static_cast<int>(engine->name.size()), engine->name.data(), file.size(),
                 static_cast<unsigned long long>(chunk_size), target, platform.output.c_str(),
                 want.c_str());
    std::abort();
  }

  // Whole lines, in writes that fill the batch but for the last; memory
  // only in pages of the match set, and, with fewer candidates than one
  // bitmap window, at most that bitmap and one page of runs.
  const auto& writes = platform.write_attempts;
  for (std::size_t k = 0; k < writes.size(); ++k) {
    const std::string& text = writes[k].text;
    if (text.empty() || text.size() > tailseek::kOutputBatchBytes || text.back() != '\n' ||
        (k + 1 < writes.size() && text.size() + 64 < tailseek::kOutputBatchBytes)) {
      fail("write " + std::to_string(k) + " of " + std::to_string(writes.size()) + " has " +
           std::to_string(text.size()) + " bytes");
    }
  }
  for (std::size_t bytes : platform.allocation_sizes) {
    if (bytes != tailseek::MatchSet::kPageBytes) fail("allocated " + std::to_string(bytes));
  }
  if (want.empty() != platform.allocation_sizes.empty()) {
    fail("allocated " + std::to_string(platform.allocation_sizes.size()) + " pages for " +
         std::to_string(std::count(want.begin(), want.end(), '\n')) + " matches");
  }
  if (n_chunks < tailseek::MatchSet::kWindow && held > 2 * tailseek::MatchSet::kPageBytes) {
    fail("the matches hold " + std::to_string(held) + " bytes");
  }
  return 0;
}
