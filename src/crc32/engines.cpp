// The engine table: every engine built in, fastest first, the fastest this
// processor supports chosen once on first use.
#include "engines.hpp"

#include <atomic>

namespace tailseek {
namespace {

bool always_supported() { return true; }

constexpr Crc32Engine kEngines[] = {
#if defined(__x86_64__)
    // The 512-bit engine, and the zero scan's short strides in byte planes.
    {"avx512_gfni", crc32_update_vpclmul_avx512, multiply_mod_p_pclmul,
     chunk_end_registers_avx512_gfni, add_shifted_starts_avx512_gfni, byte_plane_steps_gfni,
     avx512_gfni_supported},
    {"vpclmul_avx512", crc32_update_vpclmul_avx512, multiply_mod_p_pclmul,
     chunk_end_registers_avx512, add_shifted_starts_avx512, nullptr, vpclmul_avx512_supported},
    {"vpclmul_avx2", crc32_update_vpclmul_avx2, multiply_mod_p_pclmul,
     chunk_end_registers_by_update<crc32_update_vpclmul_avx2>, nullptr, nullptr,
     vpclmul_avx2_supported},
    {"pclmul", crc32_update_pclmul, multiply_mod_p_pclmul,
     chunk_end_registers_by_update<crc32_update_pclmul>, nullptr, nullptr, pclmul_supported},
#endif
    {"portable", crc32_update_portable, multiply_mod_p_portable,
     chunk_end_registers_by_update<crc32_update_portable>, nullptr, nullptr, always_supported},
};

const Crc32Engine* best_supported_engine() {
  for (const Crc32Engine& engine : kEngines) {
    if (engine.is_supported()) return &engine;
  }
  return &kEngines[std::size(kEngines) - 1];
}

// Chosen once; relaxed is enough since every engine gives the same results.
std::atomic<const Crc32Engine*> g_active_engine{nullptr};

}  // namespace

std::span<const Crc32Engine> crc32_engines() { return kEngines; }

const Crc32Engine& active_crc32_engine() {
  const Crc32Engine* engine = g_active_engine.load(std::memory_order_relaxed);
  if (engine == nullptr) {
    engine = best_supported_engine();
    g_active_engine.store(engine, std::memory_order_relaxed);
  }
  return *engine;
}

bool force_crc32_engine(std::string_view name) {
  for (const Crc32Engine& engine : kEngines) {
    if (engine.name == name && engine.is_supported()) {
      g_active_engine.store(&engine, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  return active_crc32_engine().multiply(a, b);
}

}  // namespace tailseek
