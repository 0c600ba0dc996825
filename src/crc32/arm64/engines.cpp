// The ARM64 engines, fastest first: each a row of kernels and the
// extensions it needs.
#include "engines.hpp"

#include "arm64/cpu_features.hpp"
#include "arm64/kernels.hpp"

namespace tailseek {
namespace {

using arm64::cpu_features;
using arm64::CpuFeatures;

bool has_crc32(const CpuFeatures& f) { return f.crc32; }
bool has_crc32_pmull(const CpuFeatures& f) { return f.crc32 && f.pmull; }
// SHA3 only marks the cores with PMULL to spare (arm64/update.cpp).
bool folds_faster(const CpuFeatures& f) { return has_crc32_pmull(f) && f.sha3; }

// Where every row's zero scan switches from the CRC32W streams to the chunk
// ends: at the chunk-end kernels' shortest stride. The streams take a
// CRC32W per 4 bytes and a pass of the checksum for their starts at every
// stride; the chunk ends two CRC32X per 16 bytes and one correction per
// chunk. Counted by single-stepping the whole program under qemu-aarch64
// -cpu max (GCC 12; a 512 KiB random file's instructions less a 256 KiB
// one's, per byte) at chunks of 0x10, 0x11, 0x18 and 0x1f: 0.75 to 1.28 a
// byte on the rows with PMULL and 1.15 to 1.83 on arm64_crc32, against 1.89
// to 1.98 through the streams. A count, not a timing (no ARM64 machine at
// hand).
constexpr std::uint64_t kChunkEndsFrom = kShortestChunkEndStride;

constexpr Crc32Engine kEngines[] = {
    // Folding by PMULL where it outruns the CRC32 instructions (Neoverse V1
    // and V2, Apple M), and the zero scan's kernels of the next row.
    {
        .name = "arm64_pmull_fold",
        .update = crc32_update_arm64_pmull_fold,
        .multiply = multiply_mod_p_arm64_pmull,
        .chunk_end_registers = chunk_end_registers_arm64_crc32,
        .add_shifted_starts = add_shifted_starts_arm64_pmull,
        .byte_stream_steps = byte_stream_steps_arm64_crc32,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = [] { return folds_faster(cpu_features()); },
    },
    // The CRC32 instructions in streams joined by PMULL; the zero scan's
    // short strides in CRC32W streams, its long ones in eight CRC32X
    // chains, the streams' starts added by PMULL.
    {
        .name = "arm64_crc32_pmull",
        .update = crc32_update_arm64_crc32_pmull,
        .multiply = multiply_mod_p_arm64_pmull,
        .chunk_end_registers = chunk_end_registers_arm64_crc32,
        .add_shifted_starts = add_shifted_starts_arm64_pmull,
        .byte_stream_steps = byte_stream_steps_arm64_crc32,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = [] { return has_crc32_pmull(cpu_features()); },
    },
    // Without PMULL (the Raspberry Pi 4: its Cortex-A72 lacks the crypto
    // extension).
    {
        .name = "arm64_crc32",
        .update = crc32_update_arm64_crc32,
        .multiply = multiply_mod_p_portable,
        .chunk_end_registers = chunk_end_registers_arm64_crc32,
        .byte_stream_steps = byte_stream_steps_arm64_crc32,
        .chunk_ends_from = kChunkEndsFrom,
        .is_supported = [] { return has_crc32(cpu_features()); },
    },
};
static_assert(chunk_ends_within_reach(kEngines));

}  // namespace

std::span<const Crc32Engine> architecture_crc32_engines() { return kEngines; }

}  // namespace tailseek
