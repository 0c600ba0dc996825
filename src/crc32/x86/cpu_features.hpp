// The x86-64 features the engines use, each on its own: the instructions
// must exist (cpuid) and, for the vector registers of AVX and AVX-512, the
// operating system must save them on a task switch (XCR0). Each engine's
// predicate (x86/engines.cpp) combines the ones it needs.
#pragma once

#include <span>
#include <string_view>

namespace tailseek::x86 {

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmul = false;      // PCLMULQDQ
  bool avx2 = false;        // with YMM state saved
  bool vpclmulqdq = false;  // its VEX and EVEX forms: with YMM state saved
  bool avx512f = false;     // the AVX-512 ones: with ZMM state saved
  bool avx512bw = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
  bool gfni =
      false;  // its SSE form needs no saved state; the VEX and EVEX forms need AVX2 or AVX-512 too
  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

// What the processor and the operating system offer, asked now.
CpuFeatures detect_cpu_features();

// `features` without those the comma-separated `disabled` names (ssse3,
// sse4.1, pclmul, avx2, vpclmulqdq, avx512 for all of its parts, gfni;
// others ignored), and without whatever needs a feature that is missing:
// SSE4.1 needs SSSE3, AVX2 needs SSE4.1, VPCLMULQDQ needs AVX2 and
// PCLMULQDQ, AVX-512 F needs AVX2 and BW, VL and VBMI need F.
CpuFeatures without_features(CpuFeatures features, std::string_view disabled);

// Detected once, on first use, less what the CPU-feature switch turns off.
const CpuFeatures& cpu_features();

// Each x86-64 engine's predicate over the features, in the engine table's
// order (x86/engines.cpp): a row runs where its predicate holds for
// cpu_features(), and the tests ask them of processors this one is not.
struct EnginePredicate {
  std::string_view name;
  bool (*runs_on)(const CpuFeatures&);
};
std::span<const EnginePredicate> engine_predicates();

}  // namespace tailseek::x86
