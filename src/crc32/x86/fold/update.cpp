// The x86-64 updates, the folding core of fold_core.hpp at each vector
// width, and the multiplication mod P. Compiled only for x86-64 targets.
#include <cstddef>
#include <cstdint>

#include "engines.hpp"
#include "fold_core.hpp"
#include "x86/fold/fold.hpp"
#include "x86/kernels.hpp"

namespace tailseek {
namespace {

using x86::Width128;
using x86::Width256;
using x86::Width512;

// The tuning below was measured on an AMD EPYC (Zen 4, AVX-512 with
// VPCLMULQDQ), built by GCC 12 at -O3: throughput of each choice on buffers
// from 64 bytes to 64 KiB, one call's result feeding the next.

// Four accumulators of one lane, 64 bytes a step (x^544, x^480): enough in
// flight to cover PCLMULQDQ's latency (eight measured no faster, 256 bytes
// to 1 MiB). On an AMD EPYC (Zen 5) it runs as fast as ISA-L's 128-bit
// folding of eight accumulators (crc32_gzip_refl_by8): 12.0 GB/s each at
// 4 KiB and at 64 KiB, bound by the carry-less multiplier's throughput;
// eight accumulators here measured the same there.
TAILSEEK_TARGET_PCLMUL_SSE41 TAILSEEK_FLATTEN std::uint32_t update_128_by4(std::uint32_t checksum,
                                                                           const std::byte* data,
                                                                           std::size_t size) {
  return fold_update<Width128, 4>(checksum, data, size);
}

// Four accumulators of two lanes, 128 bytes a step (x^1056, x^992); eight
// measured no faster here either.
TAILSEEK_TARGET_AVX2_VPCLMUL TAILSEEK_FLATTEN std::uint32_t update_256_by4(std::uint32_t checksum,
                                                                           const std::byte* data,
                                                                           std::size_t size) {
  return fold_update<Width256, 4>(checksum, data, size);
}

// Four accumulators of four lanes, 256 bytes a step (x^2080, x^2016): less
// to fold at the end, which pays for buffers of a few kilobytes.
TAILSEEK_TARGET_AVX512_VPCLMUL TAILSEEK_FLATTEN std::uint32_t update_512_by4(std::uint32_t checksum,
                                                                             const std::byte* data,
                                                                             std::size_t size) {
  return fold_update<Width512, 4>(checksum, data, size);
}

// Eight accumulators of four lanes, 512 bytes a step (x^4128, x^4064):
// enough multiplications in flight to keep the multiplier busy.
TAILSEEK_TARGET_AVX512_VPCLMUL TAILSEEK_FLATTEN std::uint32_t update_512_by8(std::uint32_t checksum,
                                                                             const std::byte* data,
                                                                             std::size_t size) {
  return fold_update<Width512, 8>(checksum, data, size);
}

// Where each engine hands over to a narrower one. Each width takes over as
// soon as one step of its four accumulators fits: from there it measured
// faster than the narrower engine at every length (on short buffers the
// tail left to the portable engine weighs on both alike).
constexpr std::size_t kPclmulMinSize = 64;      // one step of 4 x 16 bytes
constexpr std::size_t kAvx2MinSize = 128;       // one step of 4 x 32 bytes
constexpr std::size_t kAvx512By4MinSize = 256;  // one step of 4 x 64 bytes
// Eight 512-bit accumulators against four: as fast from 4 KiB up, up to 8 %
// slower between 1.5 and 3 KiB (faster at exactly 1 KiB); eight from 8 KiB,
// where neither ever lost.
constexpr std::size_t kAvx512By8MinSize = 8192;

}  // namespace

std::uint32_t crc32_update_clmul128(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  if (size < kPclmulMinSize) return crc32_update_portable(checksum, data, size);
  return update_128_by4(checksum, data, size);
}

std::uint32_t crc32_update_clmul256(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  if (size < kAvx2MinSize) return crc32_update_clmul128(checksum, data, size);
  return update_256_by4(checksum, data, size);
}

std::uint32_t crc32_update_clmul512(std::uint32_t checksum, const std::byte* data,
                                    std::size_t size) {
  if (size < kAvx512By4MinSize) return crc32_update_clmul256(checksum, data, size);
  if (size < kAvx512By8MinSize) return update_512_by4(checksum, data, size);
  return update_512_by8(checksum, data, size);
}

TAILSEEK_TARGET_PCLMUL_SSE41 std::uint32_t multiply_mod_p_clmul128(std::uint32_t a,
                                                                   std::uint32_t b) {
  return x86::multiply(a, b);
}

}  // namespace tailseek
