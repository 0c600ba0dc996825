// The engine table: the architecture's engines, then the portable one; the
// fastest this processor supports chosen once, on first use.
#include "engines.hpp"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace tailseek {
namespace {

bool always_supported() { return true; }

// The zero scan's chunk ends from their kernels' shortest stride on: the
// update a chunk at a time, corrected by table look-ups, ran 1.35 to 2.05
// times as fast as the six table-driven streams at every stride from 0x10
// to 0x1f (the scan alone over 1 MiB in cache, AMD EPYC, Zen 5, GCC 12,
// 3 rounds).
constexpr Crc32Engine kPortableEngine = {
    .name = "portable",
    .update = crc32_update_portable,
    .multiply = multiply_mod_p_portable,
    .chunk_ends_from = kShortestChunkEndStride,
    .is_supported = always_supported,
};
static_assert(chunk_ends_within_reach({&kPortableEngine, 1}));

const Crc32Engine* best_supported_engine() {
  for (const Crc32Engine& engine : crc32_engines()) {
    if (engine.is_supported()) return &engine;
  }
  return &crc32_engines().back();
}

// Chosen once; relaxed is enough since every engine gives the same results.
std::atomic<const Crc32Engine*> g_active_engine{nullptr};

}  // namespace

std::span<const Crc32Engine> crc32_engines() {
  static const std::vector<Crc32Engine> engines = [] {
    const std::span<const Crc32Engine> architecture = architecture_crc32_engines();
    std::vector<Crc32Engine> all(architecture.begin(), architecture.end());
    all.push_back(kPortableEngine);
    return all;
  }();
  return engines;
}

const Crc32Engine& active_crc32_engine() {
  const Crc32Engine* engine = g_active_engine.load(std::memory_order_relaxed);
  if (engine == nullptr) {
    engine = best_supported_engine();
    g_active_engine.store(engine, std::memory_order_relaxed);
  }
  return *engine;
}

bool force_crc32_engine(std::string_view name) {
  for (const Crc32Engine& engine : crc32_engines()) {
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

std::string_view disabled_cpu_features() {
#if defined(TAILSEEK_CPU_FEATURE_SWITCH)
  // Nothing in the program writes to its environment.
  const char* list = std::getenv("TAILSEEK_DISABLE_CPU_FEATURES");
  return list != nullptr ? list : "";
#else
  return {};
#endif
}

bool names_cpu_feature(std::string_view list, std::string_view feature) {
  constexpr std::string_view kBlanks = " \t";
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    const std::size_t first = name.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) continue;
    name = name.substr(first, name.find_last_not_of(kBlanks) + 1 - first);
    if (name == feature) return true;
  }
  return false;
}

}  // namespace tailseek
