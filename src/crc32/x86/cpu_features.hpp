// The x86-64 features the engines use, each on its own: the instructions
// must exist (CPUID) and, for the vector registers of AVX and AVX-512, the
// operating system must save them on a task switch (XCR0). Each engine row
// (x86/engines.cpp) states the set it needs as a CpuFeatures value, and runs
// where the processor's features cover it.
//
// Detection is two steps: reading the registers (CPUID leaves 0, 1 and 7,
// and XGETBV), which only the processor can answer, and decoding them,
// a pure function that the tests check bit by bit against the vendors'
// manuals on any machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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
  // Its SSE form needs no saved state; the VEX and EVEX forms need AVX2 or
  // AVX-512 too, which every row that uses them asks for beside it.
  bool gfni = false;
  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

// Every feature, named as the compilers' targets spell it (and the switch,
// but for its "avx512", which names all four AVX-512 parts). covers() and
// features_named() go through this table, so it must hold every field.
struct NamedFeature {
  bool CpuFeatures::*feature;
  std::string_view name;
};
inline constexpr NamedFeature kEveryCpuFeature[] = {
    {&CpuFeatures::ssse3, "ssse3"},           {&CpuFeatures::sse41, "sse4.1"},
    {&CpuFeatures::pclmul, "pclmul"},         {&CpuFeatures::avx2, "avx2"},
    {&CpuFeatures::vpclmulqdq, "vpclmulqdq"}, {&CpuFeatures::avx512f, "avx512f"},
    {&CpuFeatures::avx512bw, "avx512bw"},     {&CpuFeatures::avx512vl, "avx512vl"},
    {&CpuFeatures::avx512vbmi, "avx512vbmi"}, {&CpuFeatures::gfni, "gfni"},
};
static_assert(std::size(kEveryCpuFeature) == sizeof(CpuFeatures), "a bool a feature, each here");

// The features `names` lists, comma-separated in the compilers' target
// spelling ("avx2,vpclmulqdq,pclmul,sse4.1"), checked as it compiles: a
// name not in kEveryCpuFeature stops the build.
consteval CpuFeatures features_named(std::string_view names) {
  CpuFeatures features;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    bool known = false;
    for (const NamedFeature& named : kEveryCpuFeature) {
      if (named.name != name) continue;
      features.*named.feature = true;
      known = true;
    }
    if (!known) throw "not a CPU feature of kEveryCpuFeature";
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
  }
  return features;
}

// Whether `have` holds every feature of `needs`.
constexpr bool covers(const CpuFeatures& have, const CpuFeatures& needs) {
  for (const NamedFeature& named : kEveryCpuFeature) {
    if (needs.*named.feature && !(have.*named.feature)) return false;
  }
  return true;
}

// What each feature needs besides itself to be usable, as the processors
// and the compilers' targets have it: SSE4.1 needs SSSE3, AVX2 needs
// SSE4.1, VPCLMULQDQ needs AVX2 and PCLMULQDQ, AVX-512 F needs AVX2, and
// BW, VL and VBMI need F. In an order where every prerequisite is settled
// before what needs it, so one pass suffices.
struct Prerequisite {
  bool CpuFeatures::*feature = nullptr;
  CpuFeatures needs;
};
inline constexpr Prerequisite kPrerequisites[] = {
    {&CpuFeatures::sse41, {.ssse3 = true}},
    {&CpuFeatures::avx2, {.sse41 = true}},
    {&CpuFeatures::vpclmulqdq, {.pclmul = true, .avx2 = true}},
    {&CpuFeatures::avx512f, {.avx2 = true}},
    {&CpuFeatures::avx512bw, {.avx512f = true}},
    {&CpuFeatures::avx512vl, {.avx512f = true}},
    {&CpuFeatures::avx512vbmi, {.avx512f = true}},
};

// `features` without each feature whose prerequisites are missing (and so
// without what needs that one). A set equal to its own result is closed:
// every row's needs are (x86/engines.cpp asserts it), so a row needing a
// feature needs its prerequisites too, and the switch turning a
// prerequisite off turns off every row above it.
constexpr CpuFeatures without_unmet_prerequisites(CpuFeatures features) {
  for (const Prerequisite& prerequisite : kPrerequisites) {
    if (!covers(features, prerequisite.needs)) features.*prerequisite.feature = false;
  }
  return features;
}

// The raw values detection reads: CPUID leaf 0's EAX (the highest leaf),
// leaf 1's ECX, leaf 7 sub-leaf 0's EBX and ECX (zero where the highest
// leaf is below 7), and XCR0 (zero where leaf 1 says XGETBV is not
// enabled). Decoding reads no leaf above max_leaf, whatever its fields
// hold.
struct CpuidRegisters {
  std::uint32_t max_leaf = 0;
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint32_t leaf7_ecx = 0;
  std::uint64_t xcr0 = 0;
};

// Where each feature sits, from Intel's SDM vol. 2A (CPUID) and AMD's APM
// vol. 3 (CPUID), and its OS state bits from XCR0 (SDM vol. 1, 13.1):
// leaf 1 ECX: PCLMULQDQ 1, SSSE3 9, SSE4.1 19, OSXSAVE 27, AVX 28;
// leaf 7 sub-leaf 0 EBX: AVX2 5, AVX-512 F 16, BW 30, VL 31;
// leaf 7 sub-leaf 0 ECX: AVX-512 VBMI 1, GFNI 8, VPCLMULQDQ 10 (VAES is 9);
// XCR0: SSE state 1, AVX state 2 (YMM), opmask 5, ZMM_Hi256 6, Hi16_ZMM 7.
// AVX2 and VPCLMULQDQ need AVX, OSXSAVE and the YMM state; the AVX-512
// features those and the ZMM state.
constexpr std::uint32_t kLeaf1Pclmul = 1u << 1;
constexpr std::uint32_t kLeaf1Ssse3 = 1u << 9;
constexpr std::uint32_t kLeaf1Sse41 = 1u << 19;
constexpr std::uint32_t kLeaf1Osxsave = 1u << 27;
constexpr std::uint32_t kLeaf1Avx = 1u << 28;
constexpr std::uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr std::uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr std::uint32_t kLeaf7EbxAvx512bw = 1u << 30;
constexpr std::uint32_t kLeaf7EbxAvx512vl = 1u << 31;
constexpr std::uint32_t kLeaf7EcxAvx512vbmi = 1u << 1;
constexpr std::uint32_t kLeaf7EcxGfni = 1u << 8;
constexpr std::uint32_t kLeaf7EcxVpclmulqdq = 1u << 10;
constexpr std::uint64_t kXcr0YmmState = (1u << 1) | (1u << 2);
constexpr std::uint64_t kXcr0ZmmState = kXcr0YmmState | (1u << 5) | (1u << 6) | (1u << 7);

constexpr CpuFeatures decode_cpu_features(const CpuidRegisters& r) {
  const auto all = [](std::uint64_t value, std::uint64_t bits) { return (value & bits) == bits; };
  CpuFeatures features;
  if (r.max_leaf < 1) return features;
  features.pclmul = all(r.leaf1_ecx, kLeaf1Pclmul);
  features.ssse3 = all(r.leaf1_ecx, kLeaf1Ssse3);
  features.sse41 = all(r.leaf1_ecx, kLeaf1Sse41);
  if (r.max_leaf < 7) return features;
  const bool ymm_state = all(r.leaf1_ecx, kLeaf1Osxsave | kLeaf1Avx) && all(r.xcr0, kXcr0YmmState);
  const bool zmm_state = ymm_state && all(r.xcr0, kXcr0ZmmState);
  features.avx2 = ymm_state && all(r.leaf7_ebx, kLeaf7EbxAvx2);
  features.vpclmulqdq = ymm_state && all(r.leaf7_ecx, kLeaf7EcxVpclmulqdq);
  features.avx512f = zmm_state && all(r.leaf7_ebx, kLeaf7EbxAvx512f);
  features.avx512bw = zmm_state && all(r.leaf7_ebx, kLeaf7EbxAvx512bw);
  features.avx512vl = zmm_state && all(r.leaf7_ebx, kLeaf7EbxAvx512vl);
  features.avx512vbmi = zmm_state && all(r.leaf7_ecx, kLeaf7EcxAvx512vbmi);
  features.gfni = all(r.leaf7_ecx, kLeaf7EcxGfni);
  return features;
}

// This processor's registers, read now.
CpuidRegisters read_cpuid_registers();

// What the processor and the operating system offer, asked now.
inline CpuFeatures detect_cpu_features() { return decode_cpu_features(read_cpuid_registers()); }

// `features` without those the comma-separated `disabled` names (ssse3,
// sse4.1, pclmul, avx2, vpclmulqdq, avx512 for all of its parts, gfni;
// others ignored), and without whatever needs a feature that is missing
// (kPrerequisites).
CpuFeatures without_features(CpuFeatures features, std::string_view disabled);

// Detected once, on first use, less what the CPU-feature switch turns off.
const CpuFeatures& cpu_features();

// What each x86-64 engine row needs, in the engine table's order
// (x86/engines.cpp): a row runs where cpu_features() covers its needs, and
// the tests ask which rows processors other than this one get.
std::span<const CpuFeatures> engine_needs();

}  // namespace tailseek::x86
