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
        .is_supported = [] { return has_crc32(cpu_features()); },
    },
};

}  // namespace

std::span<const Crc32Engine> architecture_crc32_engines() { return kEngines; }

}  // namespace tailseek
