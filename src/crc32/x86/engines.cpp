// The x86-64 engines, fastest first: each a row of kernels and the CPU
// features it needs, stated once as data. Adding a row: docs/engines.md.
#include "engines.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "x86/cpu_features.hpp"
#include "x86/kernels.hpp"

namespace tailseek {
namespace {

using x86::CpuFeatures;

// A row of kernels and the features it needs: its is_supported (set below)
// asks whether this processor's features, less the switch's, cover them,
// and the tests read the same needs to choose engines for other processors
// and to check each kernel's target against its row.
struct Row {
  CpuFeatures needs;
  Crc32Engine engine;
};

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
constexpr Row kRows[] = {
    // AVX-512 with VBMI, GFNI and VPCLMULQDQ (AMD Zen 4 and 5, Intel Ice
    // Lake server on): the 512-bit engine, short strides in byte planes.
    {
        .needs = x86::features_named(
            "ssse3,sse4.1,pclmul,avx2,vpclmulqdq,avx512f,avx512bw,avx512vl,avx512vbmi,gfni"),
        .engine =
            {
                .name = "avx512_gfni",
                .update = crc32_update_clmul512,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_gfni512,
                .add_shifted_starts = add_shifted_starts_gfni512,
                .byte_stream_steps = byte_stream_steps_gfni512,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
    // AVX-512 F/BW/VL and VPCLMULQDQ without VBMI or GFNI: short strides by
    // the blocks' sums, the streams for what is left. No known processor
    // has this set (all with AVX-512 and VPCLMULQDQ, Intel Ice Lake on and
    // AMD Zen 4 on, have VBMI and GFNI too); the row stays for virtual
    // machines that hide GFNI or VBMI from their guests.
    {
        .needs =
            x86::features_named("ssse3,sse4.1,pclmul,avx2,vpclmulqdq,avx512f,avx512bw,avx512vl"),
        .engine =
            {
                .name = "vpclmul_avx512",
                .update = crc32_update_clmul512,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_clmul512,
                .add_shifted_starts = add_shifted_starts_nibbles512,
                .byte_stream_steps = byte_stream_steps_nibbles512,
                .maybe_zero_blocks = maybe_zero_blocks_nibbles512,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
    // AVX2 with VPCLMULQDQ and GFNI (Intel Core from the 12th generation).
    {
        .needs = x86::features_named("ssse3,sse4.1,pclmul,avx2,vpclmulqdq,gfni"),
        .engine =
            {
                .name = "avx2_gfni",
                .update = crc32_update_clmul256,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_gfni256,
                .add_shifted_starts = add_shifted_starts_gfni256,
                .byte_stream_steps = byte_stream_steps_gfni256,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
    // AVX2 with VPCLMULQDQ (AMD Zen 3).
    {
        .needs = x86::features_named("ssse3,sse4.1,pclmul,avx2,vpclmulqdq"),
        .engine =
            {
                .name = "vpclmul_avx2",
                .update = crc32_update_clmul256,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_clmul256,
                .add_shifted_starts = add_shifted_starts_nibbles256,
                .byte_stream_steps = byte_stream_steps_nibbles256,
                .maybe_zero_blocks = maybe_zero_blocks_nibbles256,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
    // AVX-512 F/BW/VL with PCLMULQDQ alone (Intel Skylake-SP, Cascade Lake).
    {
        .needs = x86::features_named("ssse3,sse4.1,pclmul,avx2,avx512f,avx512bw,avx512vl"),
        .engine =
            {
                .name = "avx512_pclmul",
                .update = crc32_update_clmul128,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_clmul128,
                .add_shifted_starts = add_shifted_starts_nibbles512,
                .byte_stream_steps = byte_stream_steps_nibbles512,
                .maybe_zero_blocks = maybe_zero_blocks_nibbles512,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
    // AVX2 with PCLMULQDQ alone (Intel Haswell to Comet Lake, AMD Zen 1 and 2).
    {
        .needs = x86::features_named("ssse3,sse4.1,pclmul,avx2"),
        .engine =
            {
                .name = "avx2_pclmul",
                .update = crc32_update_clmul128,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_clmul128,
                .add_shifted_starts = add_shifted_starts_nibbles256,
                .byte_stream_steps = byte_stream_steps_nibbles256,
                .maybe_zero_blocks = maybe_zero_blocks_nibbles256,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
    // PCLMULQDQ with SSE4.1 and SSSE3.
    {
        .needs = x86::features_named("ssse3,sse4.1,pclmul"),
        .engine =
            {
                .name = "pclmul",
                .update = crc32_update_clmul128,
                .multiply = multiply_mod_p_clmul128,
                .chunk_end_registers = chunk_end_registers_clmul128,
                .add_shifted_starts = add_shifted_starts_nibbles128,
                .byte_stream_steps = byte_stream_steps_nibbles128,
                .chunk_ends_from = kChunkEndsFrom,
            },
    },
};

// Every row's needs hold their features' prerequisites (kPrerequisites), so
// that they read as all the row uses: the features it runs on are closed
// the same way (without_features), so a row that left one out would run
// exactly where it runs now, only saying less than its kernels' targets.
constexpr bool needs_are_closed(std::span<const Row> rows) {
  for (const Row& row : rows) {
    if (x86::without_unmet_prerequisites(row.needs) != row.needs) return false;
  }
  return true;
}
static_assert(needs_are_closed(kRows));

template <std::size_t kRow>
bool runs_here() {
  return x86::covers(x86::cpu_features(), kRows[kRow].needs);
}

template <std::size_t... kRow>
constexpr std::array<Crc32Engine, sizeof...(kRow)> engines_of(std::index_sequence<kRow...>) {
  std::array<Crc32Engine, sizeof...(kRow)> engines = {kRows[kRow].engine...};
  ((engines[kRow].is_supported = runs_here<kRow>), ...);
  return engines;
}
constexpr auto kEngines = engines_of(std::make_index_sequence<std::size(kRows)>());
static_assert(chunk_ends_within_reach(kEngines));

template <std::size_t... kRow>
constexpr std::array<CpuFeatures, sizeof...(kRow)> needs_of(std::index_sequence<kRow...>) {
  return {kRows[kRow].needs...};
}
constexpr auto kNeeds = needs_of(std::make_index_sequence<std::size(kRows)>());

}  // namespace

std::span<const Crc32Engine> architecture_crc32_engines() { return kEngines; }

std::span<const CpuFeatures> x86::engine_needs() { return kNeeds; }

}  // namespace tailseek
