// The x86-64 engines, fastest first: each a row of kernels and the CPU
// features it needs.
#include "engines.hpp"

#include "x86/cpu_features.hpp"
#include "x86/kernels.hpp"

namespace tailseek {
namespace {

using x86::cpu_features;
using x86::CpuFeatures;
using x86::EnginePredicate;

// What each class of processor offers the engines; the rows below, fastest
// first, pick the first class that fits.
bool has_pclmul(const CpuFeatures& f) { return f.pclmul && f.sse41 && f.ssse3; }
bool has_avx2_pclmul(const CpuFeatures& f) { return has_pclmul(f) && f.avx2; }
bool has_avx512_pclmul(const CpuFeatures& f) {
  return has_avx2_pclmul(f) && f.avx512f && f.avx512bw && f.avx512vl;
}
bool has_vpclmul_avx2(const CpuFeatures& f) { return has_avx2_pclmul(f) && f.vpclmulqdq; }
bool has_avx2_gfni(const CpuFeatures& f) { return has_vpclmul_avx2(f) && f.gfni; }
bool has_vpclmul_avx512(const CpuFeatures& f) {
  return has_vpclmul_avx2(f) && has_avx512_pclmul(f);
}
bool has_avx512_gfni(const CpuFeatures& f) {
  return has_vpclmul_avx512(f) && f.avx512vbmi && f.gfni;
}

constexpr EnginePredicate kPredicates[] = {
    {"avx512_gfni", has_avx512_gfni},
    {"vpclmul_avx512", has_vpclmul_avx512},
    {"avx2_gfni", has_avx2_gfni},
    {"vpclmul_avx2", has_vpclmul_avx2},
    {"avx512_pclmul", has_avx512_pclmul},
    {"avx2_pclmul", has_avx2_pclmul},
    {"pclmul", has_pclmul},
};

// A row's is_supported: its predicate over this processor's features, less
// what the switch turns off.
template <bool (*kRunsOn)(const CpuFeatures&)>
bool runs_here() {
  return kRunsOn(cpu_features());
}

// Where every row's zero scan switches from the streams read every 4 bytes
// to the chunk ends. The streams' cost per byte is the same at every stride
// (the scan at chunk 1 over 1 MiB in cache on an AMD EPYC, Zen 5: 14 GB/s
// in byte planes by 512-bit GFNI, 4 to 9 GB/s by the other plane kernels);
// the chunk ends' falls as the stride grows. The scan alone over 1 MiB in
// cache there (GCC 12, 3 rounds, medians), the chunk ends' speed over the
// streams' at each row: from 0x20 to 0x3f, 1.02 to 2.5 times on every row
// (the least 1.02, avx2_gfni at 0x21; 1.14, avx512_gfni at 0x21; 1.25,
// avx2_pclmul at 0x21); from 0x10 to 0x1f the rows with GFNI are behind or
// even (0.65 to 1.19, the 1-byte partial block of 0x11 the worst), the
// others behind at some strides from 0x11 to 0x19 (down to 0.72) but for
// vpclmul_avx512, which no known processor is, and pclmul (1.3 to 2.1 on a
// Zen 5's carry-less multiplier; that of pclmul's own processors, Westmere
// to Ivy Bridge, issues once in about 8 cycles, which by a count of
// multiplications leaves the two paths about even at 16 bytes). One switch
// for every row, at the stride where every row gains. It holds for the
// four rows whose short strides go by the blocks' sums (x86/short_strides/sum_blocks.hpp):
// the scan there at 0x20 ran 1.2 to 1.6 times as fast as at 0x1f (same
// machine, 5 repetitions, medians).
constexpr std::uint64_t kChunkEndsFrom = 32;

// A row may leave chunk_end_registers and add_shifted_starts null: the
// scan's portable forms run them over the row's update.
constexpr Crc32Engine kEngines[] = {
    // AVX-512 with VBMI, GFNI and VPCLMULQDQ (AMD Zen 4 and 5, Intel Ice
    // Lake server on): the 512-bit engine, short strides in byte planes.
    {
        .name = "avx512_gfni",
        .update = crc32_update_clmul512,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_gfni512,
        .add_shifted_starts = add_shifted_starts_gfni512,
        .byte_stream_steps = byte_stream_steps_gfni512,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_avx512_gfni>,
    },
    // AVX-512 F/BW/VL and VPCLMULQDQ without VBMI or GFNI: short strides by
    // the blocks' sums, the streams for what is left.
    {
        .name = "vpclmul_avx512",
        .update = crc32_update_clmul512,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_clmul512,
        .add_shifted_starts = add_shifted_starts_nibbles512,
        .byte_stream_steps = byte_stream_steps_nibbles512,
        .maybe_zero_blocks = maybe_zero_blocks_nibbles512,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_vpclmul_avx512>,
    },
    // AVX2 with VPCLMULQDQ and GFNI (Intel Core from the 12th generation).
    {
        .name = "avx2_gfni",
        .update = crc32_update_clmul256,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_gfni256,
        .add_shifted_starts = add_shifted_starts_gfni256,
        .byte_stream_steps = byte_stream_steps_gfni256,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_avx2_gfni>,
    },
    // AVX2 with VPCLMULQDQ (AMD Zen 3).
    {
        .name = "vpclmul_avx2",
        .update = crc32_update_clmul256,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_clmul256,
        .add_shifted_starts = add_shifted_starts_nibbles256,
        .byte_stream_steps = byte_stream_steps_nibbles256,
        .maybe_zero_blocks = maybe_zero_blocks_nibbles256,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_vpclmul_avx2>,
    },
    // AVX-512 F/BW/VL with PCLMULQDQ alone (Intel Skylake-SP, Cascade Lake).
    {
        .name = "avx512_pclmul",
        .update = crc32_update_clmul128,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_clmul128,
        .add_shifted_starts = add_shifted_starts_nibbles512,
        .byte_stream_steps = byte_stream_steps_nibbles512,
        .maybe_zero_blocks = maybe_zero_blocks_nibbles512,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_avx512_pclmul>,
    },
    // AVX2 with PCLMULQDQ alone (Intel Haswell to Comet Lake, AMD Zen 1 and 2).
    {
        .name = "avx2_pclmul",
        .update = crc32_update_clmul128,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_clmul128,
        .add_shifted_starts = add_shifted_starts_nibbles256,
        .byte_stream_steps = byte_stream_steps_nibbles256,
        .maybe_zero_blocks = maybe_zero_blocks_nibbles256,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_avx2_pclmul>,
    },
    // PCLMULQDQ with SSE4.1 and SSSE3.
    {
        .name = "pclmul",
        .update = crc32_update_clmul128,
        .multiply = multiply_mod_p_clmul128,
        .chunk_end_registers = chunk_end_registers_clmul128,
        .add_shifted_starts = add_shifted_starts_nibbles128,
        .byte_stream_steps = byte_stream_steps_nibbles128,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = runs_here<has_pclmul>,
    },
};
static_assert(chunk_ends_within_reach(kEngines));

}  // namespace

std::span<const Crc32Engine> architecture_crc32_engines() { return kEngines; }

std::span<const EnginePredicate> x86::engine_predicates() { return kPredicates; }

}  // namespace tailseek
