// The x86-64 engines, fastest first: each a row of kernels and the CPU
// features it needs.
#include "engines.hpp"

#include "x86/cpu_features.hpp"
#include "x86/kernels.hpp"

namespace tailseek {
namespace {

using x86::cpu_features;
using x86::CpuFeatures;

bool has_pclmul(const CpuFeatures& f) { return f.pclmul && f.sse41; }
bool has_vpclmul_avx2(const CpuFeatures& f) { return has_pclmul(f) && f.avx2 && f.vpclmulqdq; }
bool has_avx2_gfni(const CpuFeatures& f) { return has_vpclmul_avx2(f) && f.gfni; }
bool has_vpclmul_avx512(const CpuFeatures& f) {
  return has_vpclmul_avx2(f) && f.avx512f && f.avx512bw && f.avx512vl;
}
bool has_avx512_gfni(const CpuFeatures& f) {
  return has_vpclmul_avx512(f) && f.avx512vbmi && f.gfni;
}

constexpr Crc32Engine kEngines[] = {
    // The 512-bit engine, and the zero scan's short strides in byte planes.
    {
        .name = "avx512_gfni",
        .update = crc32_update_vpclmul_avx512,
        .multiply = multiply_mod_p_pclmul,
        .chunk_end_registers = chunk_end_registers_avx512_gfni,
        .add_shifted_starts = add_shifted_starts_avx512_gfni,
        .byte_stream_steps = byte_plane_steps_gfni,
        .is_supported = [] { return has_avx512_gfni(cpu_features()); },
    },
    {
        .name = "vpclmul_avx512",
        .update = crc32_update_vpclmul_avx512,
        .multiply = multiply_mod_p_pclmul,
        .chunk_end_registers = chunk_end_registers_avx512,
        .add_shifted_starts = add_shifted_starts_avx512,
        .is_supported = [] { return has_vpclmul_avx512(cpu_features()); },
    },
    {
        .name = "avx2_gfni",
        .update = crc32_update_vpclmul_avx2,
        .multiply = multiply_mod_p_pclmul,
        .chunk_end_registers = chunk_end_registers_avx2_gfni,
        .add_shifted_starts = add_shifted_starts_avx2_gfni,
        .is_supported = [] { return has_avx2_gfni(cpu_features()); },
    },
    {
        .name = "vpclmul_avx2",
        .update = crc32_update_vpclmul_avx2,
        .multiply = multiply_mod_p_pclmul,
        .chunk_end_registers = chunk_end_registers_vpclmul_avx2,
        .is_supported = [] { return has_vpclmul_avx2(cpu_features()); },
    },
    {
        .name = "pclmul",
        .update = crc32_update_pclmul,
        .multiply = multiply_mod_p_pclmul,
        .chunk_end_registers = chunk_end_registers_pclmul,
        .is_supported = [] { return has_pclmul(cpu_features()); },
    },
};

}  // namespace

std::span<const Crc32Engine> architecture_crc32_engines() { return kEngines; }

}  // namespace tailseek
