// The processor check against the compiler's own (libgcc's cpuid and XCR0
// reading, written apart from ours), and its decoding of CPUID and XCR0
// against the vendors' manuals, bit by bit, on any machine: a wrong bit
// would make an engine run where it cannot, or never run where it can,
// which the engine tests alone would only see as a skip. Each row's needs
// against the processors that get it and the targets of its kernels. And
// the CPU-feature switch: which features each of its names turns off, with
// what needs them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engines.hpp"

#if defined(__x86_64__) && defined(__GNUC__)

#include "x86/cpu_features.hpp"
#include "x86/kernels.hpp"

namespace tailseek {
namespace {

using x86::CpuFeatures;

TEST(CpuFeatures, EveryBitAgreesWithTheCompilersCheck) {
  __builtin_cpu_init();
  const CpuFeatures detected = x86::detect_cpu_features();
  EXPECT_EQ(detected.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(detected.sse41, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(detected.pclmul, __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(detected.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(detected.vpclmulqdq, __builtin_cpu_supports("vpclmulqdq") != 0);
  EXPECT_EQ(detected.avx512f, __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(detected.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(detected.avx512vl, __builtin_cpu_supports("avx512vl") != 0);
  EXPECT_EQ(detected.avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0);
  EXPECT_EQ(detected.gfni, __builtin_cpu_supports("gfni") != 0);
}

// Each engine of the table, and where it runs, from the features the
// compiler's check finds: an engine missing, or one whose needs ask for
// too much or too little, shows here.
TEST(CpuFeatures, EachEngineRunsWhereTheCompilerFindsWhatItNeeds) {
  if (!disabled_cpu_features().empty()) GTEST_SKIP() << "TAILSEEK_DISABLE_CPU_FEATURES is set";
  __builtin_cpu_init();
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
                      __builtin_cpu_supports("ssse3");
  const bool avx2_pclmul = pclmul && __builtin_cpu_supports("avx2");
  const bool avx512_pclmul = avx2_pclmul && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl");
  const bool vpclmul_avx2 = avx2_pclmul && __builtin_cpu_supports("vpclmulqdq");
  const bool avx2_gfni = vpclmul_avx2 && __builtin_cpu_supports("gfni");
  const bool vpclmul_avx512 = vpclmul_avx2 && avx512_pclmul;
  const bool avx512_gfni =
      vpclmul_avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  const std::map<std::string_view, bool> runs = {
      {"avx512_gfni", avx512_gfni},
      {"vpclmul_avx512", vpclmul_avx512},
      {"avx2_gfni", avx2_gfni},
      {"vpclmul_avx2", vpclmul_avx2},
      {"avx512_pclmul", avx512_pclmul},
      {"avx2_pclmul", avx2_pclmul},
      {"pclmul", pclmul},
      {"portable", true},
  };
  std::set<std::string_view> seen;
  for (const auto& engine : crc32_engines()) {
    ASSERT_TRUE(runs.contains(engine.name)) << "an engine this test does not know: " << engine.name;
    EXPECT_EQ(engine.is_supported(), runs.at(engine.name)) << engine.name;
    seen.insert(engine.name);
  }
  for (const auto& [name, supported] : runs)
    EXPECT_TRUE(seen.contains(name)) << name << " is missing";
}

using F = CpuFeatures;

// --- Decoding CPUID and XCR0, against the vendors' manuals ------------------

// The registers decoding reads, as the manuals name them: CPUID's by leaf,
// sub-leaf and register.
enum class Register { kLeaf1Ecx, kLeaf7Sub0Ebx, kLeaf7Sub0Ecx, kXcr0 };
struct RegisterBit {
  Register reg;
  unsigned bit;
};
// The CPUID leaf a register is read from (XCR0: from none, but it is read
// only where leaf 1 says so).
unsigned leaf_of(Register reg) {
  return reg == Register::kLeaf1Ecx || reg == Register::kXcr0 ? 1 : 7;
}
std::string_view name_of(Register reg) {
  switch (reg) {
    case Register::kLeaf1Ecx:
      return "leaf 1 ECX";
    case Register::kLeaf7Sub0Ebx:
      return "leaf 7 sub-leaf 0 EBX";
    case Register::kLeaf7Sub0Ecx:
      return "leaf 7 sub-leaf 0 ECX";
    case Register::kXcr0:
      return "XCR0";
  }
  return "?";
}

// Reads and writes one bit of one register of `registers`.
bool bit_of(const x86::CpuidRegisters& r, RegisterBit at) {
  const std::uint64_t value = at.reg == Register::kLeaf1Ecx       ? r.leaf1_ecx
                              : at.reg == Register::kLeaf7Sub0Ebx ? r.leaf7_ebx
                              : at.reg == Register::kLeaf7Sub0Ecx ? r.leaf7_ecx
                                                                  : r.xcr0;
  return ((value >> at.bit) & 1u) != 0;
}
x86::CpuidRegisters with_bit(x86::CpuidRegisters r, RegisterBit at, bool on) {
  const auto set = [&](auto& value) {
    using Value = std::remove_reference_t<decltype(value)>;
    const Value mask = Value{1} << at.bit;
    value = on ? value | mask : value & ~mask;
  };
  switch (at.reg) {
    case Register::kLeaf1Ecx:
      set(r.leaf1_ecx);
      break;
    case Register::kLeaf7Sub0Ebx:
      set(r.leaf7_ebx);
      break;
    case Register::kLeaf7Sub0Ecx:
      set(r.leaf7_ecx);
      break;
    case Register::kXcr0:
      set(r.xcr0);
      break;
  }
  return r;
}

// Each feature's leaf, sub-leaf, register and bit, from Intel's SDM vol. 2A
// (CPUID, tables 3-8 and 3-10) and AMD's APM vol. 3 (appendix E), and the
// register state it needs the operating system to save.
enum class State { kNone, kYmm, kZmm };
constexpr struct ManualBit {
  bool CpuFeatures::*feature;
  Register reg;
  unsigned bit;
  State state;
} kManual[] = {
    {&F::pclmul, Register::kLeaf1Ecx, 1, State::kNone},
    {&F::ssse3, Register::kLeaf1Ecx, 9, State::kNone},
    {&F::sse41, Register::kLeaf1Ecx, 19, State::kNone},
    {&F::avx2, Register::kLeaf7Sub0Ebx, 5, State::kYmm},
    {&F::avx512f, Register::kLeaf7Sub0Ebx, 16, State::kZmm},
    {&F::avx512bw, Register::kLeaf7Sub0Ebx, 30, State::kZmm},
    {&F::avx512vl, Register::kLeaf7Sub0Ebx, 31, State::kZmm},
    {&F::avx512vbmi, Register::kLeaf7Sub0Ecx, 1, State::kZmm},
    {&F::gfni, Register::kLeaf7Sub0Ecx, 8, State::kNone},
    {&F::vpclmulqdq, Register::kLeaf7Sub0Ecx, 10, State::kYmm},  // VAES is bit 9
};
// A vector register state is usable where leaf 1 ECX says XGETBV is enabled
// (OSXSAVE, bit 27) and AVX is there (bit 28), and XCR0 has the state's
// bits: SSE 1 and AVX 2 for YMM; and opmask 5, ZMM_Hi256 6 and Hi16_ZMM 7
// for ZMM (SDM vol. 1, 13.1).
constexpr RegisterBit kYmmState[] = {{Register::kLeaf1Ecx, 27},
                                     {Register::kLeaf1Ecx, 28},
                                     {Register::kXcr0, 1},
                                     {Register::kXcr0, 2}};
constexpr RegisterBit kZmmOnlyState[] = {
    {Register::kXcr0, 5}, {Register::kXcr0, 6}, {Register::kXcr0, 7}};

// Every bit `manual` needs set, its own first.
std::vector<RegisterBit> needed_bits(const ManualBit& manual) {
  std::vector<RegisterBit> bits = {{manual.reg, manual.bit}};
  if (manual.state != State::kNone)
    bits.insert(bits.end(), std::begin(kYmmState), std::end(kYmmState));
  if (manual.state == State::kZmm)
    bits.insert(bits.end(), std::begin(kZmmOnlyState), std::end(kZmmOnlyState));
  return bits;
}

// What the manuals say `registers` report: the oracle.
CpuFeatures by_the_manuals(const x86::CpuidRegisters& registers) {
  CpuFeatures features;
  for (const ManualBit& manual : kManual) {
    bool on = registers.max_leaf >= leaf_of(manual.reg);
    for (const RegisterBit& at : needed_bits(manual)) on = on && bit_of(registers, at);
    features.*manual.feature = on;
  }
  return features;
}

std::string_view name_of(bool CpuFeatures::*feature) {
  for (const auto& [each, name] : x86::kEveryCpuFeature)
    if (each == feature) return name;
  return "?";
}

// Each feature from its own bit with the state it needs and the leaf's
// presence, and from nothing less: the highest leaf exactly the feature's
// own, where "below 7" read as "at most 7" would lose leaf 7.
TEST(CpuidDecoding, EachFeatureComesFromItsOwnBitAndStateAlone) {
  for (const ManualBit& manual : kManual) {
    SCOPED_TRACE(name_of(manual.feature));
    x86::CpuidRegisters alone = {.max_leaf = leaf_of(manual.reg)};
    for (const RegisterBit& at : needed_bits(manual)) alone = with_bit(alone, at, true);
    CpuFeatures only;
    only.*manual.feature = true;
    EXPECT_EQ(x86::decode_cpu_features(alone), only);
    for (const RegisterBit& at : needed_bits(manual)) {
      EXPECT_EQ(x86::decode_cpu_features(with_bit(alone, at, false)), CpuFeatures{})
          << "without " << name_of(at.reg) << " bit " << at.bit;
    }
    x86::CpuidRegisters below = alone;
    --below.max_leaf;
    EXPECT_EQ(x86::decode_cpu_features(below), CpuFeatures{}) << "highest leaf " << below.max_leaf;
  }
}

// Every bit of every register, one at a time: cleared from registers with
// every bit set, and set on registers with only the vector states on. A
// feature read from a neighbour's bit (VPCLMULQDQ from VAES's, 9) or an
// OS state bit left out of a mask shows on any machine.
TEST(CpuidDecoding, EveryRegisterBitOneAtATime) {
  constexpr x86::CpuidRegisters kAllSet = {.max_leaf = 0x20,
                                           .leaf1_ecx = ~0u,
                                           .leaf7_ebx = ~0u,
                                           .leaf7_ecx = ~0u,
                                           .xcr0 = ~std::uint64_t{0}};
  x86::CpuidRegisters states_only = {.max_leaf = 7};
  for (const RegisterBit& at : kYmmState) states_only = with_bit(states_only, at, true);
  for (const RegisterBit& at : kZmmOnlyState) states_only = with_bit(states_only, at, true);
  EXPECT_EQ(x86::decode_cpu_features(states_only), CpuFeatures{});
  EXPECT_EQ(by_the_manuals(kAllSet),
            x86::features_named("ssse3,sse4.1,pclmul,avx2,vpclmulqdq,"
                                "avx512f,avx512bw,avx512vl,avx512vbmi,gfni"));
  EXPECT_EQ(x86::decode_cpu_features(kAllSet), by_the_manuals(kAllSet));
  const struct {
    Register reg;
    unsigned bits;
  } kRegisters[] = {{Register::kLeaf1Ecx, 32},
                    {Register::kLeaf7Sub0Ebx, 32},
                    {Register::kLeaf7Sub0Ecx, 32},
                    {Register::kXcr0, 64}};
  for (const auto& [reg, bits] : kRegisters) {
    for (unsigned bit = 0; bit < bits; ++bit) {
      SCOPED_TRACE(testing::Message() << name_of(reg) << " bit " << bit);
      const x86::CpuidRegisters cleared = with_bit(kAllSet, {reg, bit}, false);
      EXPECT_EQ(x86::decode_cpu_features(cleared), by_the_manuals(cleared));
      const x86::CpuidRegisters set = with_bit(states_only, {reg, bit}, true);
      EXPECT_EQ(x86::decode_cpu_features(set), by_the_manuals(set));
    }
  }
  for (const std::uint32_t max_leaf : {0u, 1u, 6u, 7u}) {
    x86::CpuidRegisters registers = kAllSet;
    registers.max_leaf = max_leaf;
    EXPECT_EQ(x86::decode_cpu_features(registers), by_the_manuals(registers)) << max_leaf;
  }
}

// --- Each row's needs, and its kernels' targets -------------------------------

static_assert(x86::features_named("") == CpuFeatures{});
static_assert(x86::features_named("sse4.1,gfni") == CpuFeatures{.sse41 = true, .gfni = true});

constexpr CpuFeatures with(CpuFeatures features, auto... on) {
  ((features.*on = true), ...);
  return features;
}

constexpr CpuFeatures kSse = {.ssse3 = true, .sse41 = true};
constexpr CpuFeatures kPclmul = {.ssse3 = true, .sse41 = true, .pclmul = true};
constexpr CpuFeatures kAvx2 = {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true};
constexpr CpuFeatures kAvx512 = {.ssse3 = true,
                                 .sse41 = true,
                                 .pclmul = true,
                                 .avx2 = true,
                                 .avx512f = true,
                                 .avx512bw = true,
                                 .avx512vl = true};

// What each x86-64 kernel needs: the target on its definition (each named
// as its TAILSEEK_TARGET_ macro in x86/targets.hpp), copied as
// written (for update, the widest target among the functions it calls).
// A kernel missing here fails the tests below.
template <class Kernel>
struct Target {
  Kernel kernel;
  CpuFeatures needs;
};
constexpr CpuFeatures kPclmulSse41Target = x86::features_named("pclmul,sse4.1");
constexpr CpuFeatures kAvx2VpclmulTarget = x86::features_named("avx2,vpclmulqdq,pclmul,sse4.1");
constexpr CpuFeatures kAvx512VpclmulTarget =
    x86::features_named("avx512f,avx512bw,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1");
constexpr CpuFeatures kAvx512VbmiGfniVpclmulTarget =
    x86::features_named("avx512f,avx512bw,avx512vl,avx512vbmi,gfni,avx2,vpclmulqdq,pclmul,sse4.1");
constexpr CpuFeatures kSsse3Target = x86::features_named("ssse3");
constexpr CpuFeatures kAvx2Target = x86::features_named("avx2");
constexpr CpuFeatures kAvx2GfniTarget = x86::features_named("avx2,gfni");
constexpr CpuFeatures kAvx512Target = x86::features_named("avx512f,avx512bw,avx512vl,avx2");
constexpr CpuFeatures kAvx2PclmulTarget = x86::features_named("avx2,pclmul,sse4.1");
constexpr CpuFeatures kAvx512PclmulTarget =
    x86::features_named("avx512f,avx512bw,avx512vl,avx2,pclmul,sse4.1");
constexpr CpuFeatures kAvx2GfniVpclmulTarget =
    x86::features_named("avx2,gfni,vpclmulqdq,pclmul,sse4.1");
constexpr Target<Crc32Update> kUpdates[] = {
    {crc32_update_clmul128, kPclmulSse41Target},
    {crc32_update_clmul256, kAvx2VpclmulTarget},
    {crc32_update_clmul512, kAvx512VpclmulTarget},
};
constexpr Target<Crc32Multiply> kMultiplies[] = {{multiply_mod_p_clmul128, kPclmulSse41Target}};
constexpr Target<Crc32ChunkEndRegisters> kChunkEnds[] = {
    {chunk_end_registers_clmul128, kPclmulSse41Target},
    {chunk_end_registers_clmul256, kAvx2VpclmulTarget},
    {chunk_end_registers_gfni256, kAvx2GfniVpclmulTarget},
    {chunk_end_registers_clmul512, kAvx512VpclmulTarget},
    {chunk_end_registers_gfni512, kAvx512VbmiGfniVpclmulTarget},
};
constexpr Target<Crc32AddShiftedStarts> kShiftedStarts[] = {
    {add_shifted_starts_nibbles128, kPclmulSse41Target},
    {add_shifted_starts_nibbles256, kAvx2PclmulTarget},
    {add_shifted_starts_nibbles512, kAvx512PclmulTarget},
    {add_shifted_starts_gfni256, kAvx2GfniVpclmulTarget},
    {add_shifted_starts_gfni512, kAvx512VbmiGfniVpclmulTarget},
};
constexpr Target<Crc32ByteStreamSteps> kByteStreamKernels[] = {
    {byte_stream_steps_gfni512, kAvx512VbmiGfniVpclmulTarget},
    {byte_stream_steps_gfni256, kAvx2GfniTarget},
    {byte_stream_steps_nibbles512, kAvx512Target},
    {byte_stream_steps_nibbles256, kAvx2Target},
    {byte_stream_steps_nibbles128, kSsse3Target},
};
constexpr Target<Crc32MaybeZeroBlocks> kMaybeZeroBlocks[] = {
    {maybe_zero_blocks_nibbles256, kAvx2Target},
    {maybe_zero_blocks_nibbles512, kAvx512Target},
};

// Fails unless `kernel` (null: the portable path) needs nothing that
// `features` lack.
template <class Kernel, std::size_t kCount>
void expect_runs_on(std::string_view field, Kernel kernel, const Target<Kernel> (&table)[kCount],
                    const CpuFeatures& features) {
  if (kernel == nullptr) return;
  for (const Target<Kernel>& known : table) {
    if (known.kernel != kernel) continue;
    for (const auto& [feature, name] : x86::kEveryCpuFeature) {
      EXPECT_TRUE(features.*feature || !(known.needs.*feature)) << field << " needs " << name;
    }
    return;
  }
  ADD_FAILURE() << "a " << field << " kernel this test does not know";
}

// Every kernel field of `row` against `features`. The binding names every
// field of Crc32Engine, so a field added there stops this test's build
// until it is checked here.
void expect_every_kernel_runs_on(const Crc32Engine& row, const CpuFeatures& features) {
  const auto& [name, update, multiply, chunk_end_registers, add_shifted_starts, byte_stream_steps,
               maybe_zero_blocks, chunk_ends_from, is_supported] = row;
  SCOPED_TRACE(name);
  EXPECT_NE(update, nullptr);
  EXPECT_NE(multiply, nullptr);
  expect_runs_on("update", update, kUpdates, features);
  expect_runs_on("multiply", multiply, kMultiplies, features);
  expect_runs_on("chunk_end_registers", chunk_end_registers, kChunkEnds, features);
  expect_runs_on("add_shifted_starts", add_shifted_starts, kShiftedStarts, features);
  expect_runs_on("byte_stream_steps", byte_stream_steps, kByteStreamKernels, features);
  expect_runs_on("maybe_zero_blocks", maybe_zero_blocks, kMaybeZeroBlocks, features);
}

// Each row runs where this processor covers its needs, and each of its
// kernels needs no more than they: a row pointing at a kernel beyond its
// class shows here on any machine, whichever rows it runs.
TEST(CpuFeatures, EveryKernelOfEveryRowRunsWithItsRowsNeeds) {
  const std::span<const Crc32Engine> rows = architecture_crc32_engines();
  const std::span<const CpuFeatures> needs = x86::engine_needs();
  ASSERT_EQ(rows.size(), needs.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].is_supported(), x86::covers(x86::cpu_features(), needs[i])) << rows[i].name;
    expect_every_kernel_runs_on(rows[i], needs[i]);
  }
}

// The engine each class of processor gets (the first row whose needs it
// covers), for the classes this one is not, and that every kernel of its
// row runs there: a row asking for a wrong feature shows here wherever the
// test runs.
TEST(CpuFeatures, EachClassOfProcessorGetsAnEngineItRuns) {
  const std::span<const Crc32Engine> rows = architecture_crc32_engines();
  const std::span<const CpuFeatures> needs = x86::engine_needs();
  ASSERT_EQ(rows.size(), needs.size());
  const struct {
    std::string_view processor;
    CpuFeatures features;
    std::string_view engine;
  } kRows[] = {
      {"AMD Zen 4 and 5, Intel Ice Lake server on",
       with(kAvx512, &F::vpclmulqdq, &F::avx512vbmi, &F::gfni), "avx512_gfni"},
      {"AVX-512 and VPCLMULQDQ without GFNI", with(kAvx512, &F::vpclmulqdq, &F::avx512vbmi),
       "vpclmul_avx512"},
      {"AVX-512 and VPCLMULQDQ with GFNI but no VBMI", with(kAvx512, &F::vpclmulqdq, &F::gfni),
       "vpclmul_avx512"},
      {"Intel Core 12th generation on", with(kAvx2, &F::vpclmulqdq, &F::gfni), "avx2_gfni"},
      {"AMD Zen 3", with(kAvx2, &F::vpclmulqdq), "vpclmul_avx2"},
      {"Intel Skylake-SP, Cascade Lake", kAvx512, "avx512_pclmul"},
      {"AVX-512 with GFNI, no VPCLMULQDQ", with(kAvx512, &F::gfni), "avx512_pclmul"},
      {"Intel Haswell to Comet Lake, AMD Zen 1 and 2", kAvx2, "avx2_pclmul"},
      {"AVX2 with GFNI, no VPCLMULQDQ", with(kAvx2, &F::gfni), "avx2_pclmul"},
      {"Intel Westmere to Ivy Bridge", kPclmul, "pclmul"},
      {"Intel Tremont: GFNI without AVX", with(kPclmul, &F::gfni), "pclmul"},
      {"Intel Penryn", kSse, "portable"},
      {"none", CpuFeatures{}, "portable"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.processor);
    std::size_t chosen = 0;
    while (chosen < rows.size() && !x86::covers(row.features, needs[chosen])) ++chosen;
    if (chosen == rows.size()) {
      EXPECT_EQ("portable", row.engine);
      continue;
    }
    EXPECT_EQ(rows[chosen].name, row.engine);
    expect_every_kernel_runs_on(rows[chosen], row.features);
  }
}

TEST(CpuFeatures, TheEnginesSeeWhatTheSwitchLeaves) {
  EXPECT_EQ(x86::cpu_features(),
            x86::without_features(x86::detect_cpu_features(), disabled_cpu_features()));
}

// Each row: the switch's value, and the features it leaves of all of them.
TEST(CpuFeatures, EachNameTurnsOffItsFeatureAndWhatNeedsIt) {
  constexpr CpuFeatures kAll = {true, true, true, true, true, true, true, true, true, true};
  const auto all_but = [&](auto... off) {
    CpuFeatures features = kAll;
    ((features.*off = false), ...);
    return features;
  };
  const struct {
    std::string_view disabled;
    CpuFeatures left;
  } kRows[] = {
      {"", kAll},
      {"gfni", all_but(&F::gfni)},
      {"vpclmulqdq", all_but(&F::vpclmulqdq)},
      {"avx512", all_but(&F::avx512f, &F::avx512bw, &F::avx512vl, &F::avx512vbmi)},
      // GFNI's SSE form stays: the rows' own needs ask for AVX2 or
      // AVX-512 beside it for the VEX and EVEX forms.
      {"avx2",
       all_but(&F::avx2, &F::vpclmulqdq, &F::avx512f, &F::avx512bw, &F::avx512vl, &F::avx512vbmi)},
      {"pclmul", all_but(&F::pclmul, &F::vpclmulqdq)},
      {"sse4.1", all_but(&F::sse41, &F::avx2, &F::vpclmulqdq, &F::avx512f, &F::avx512bw,
                         &F::avx512vl, &F::avx512vbmi)},
      {"ssse3", all_but(&F::ssse3, &F::sse41, &F::avx2, &F::vpclmulqdq, &F::avx512f, &F::avx512bw,
                        &F::avx512vl, &F::avx512vbmi)},
      {"avx512,avx2,pclmul", all_but(&F::pclmul, &F::avx2, &F::vpclmulqdq, &F::avx512f,
                                     &F::avx512bw, &F::avx512vl, &F::avx512vbmi)},
      {" gfni , vpclmulqdq", all_but(&F::gfni, &F::vpclmulqdq)},
      {"no-such-feature,,GFNI,avx,avx512f,sse4", kAll},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(x86::without_features(kAll, row.disabled), row.left) << '"' << row.disabled << '"';
  }
  // Nothing turns a missing feature on.
  EXPECT_EQ(x86::without_features(CpuFeatures{}, ""), CpuFeatures{});
}

}  // namespace
}  // namespace tailseek

#endif

namespace tailseek {
namespace {

TEST(CpuFeatureSwitch, NamesAreWholeItemsOfTheList) {
  EXPECT_TRUE(names_cpu_feature("avx2", "avx2"));
  EXPECT_TRUE(names_cpu_feature("avx512,avx2,pclmul", "avx2"));
  EXPECT_TRUE(names_cpu_feature("avx512,avx2,pclmul", "pclmul"));
  EXPECT_TRUE(names_cpu_feature(" avx512 ,\tavx2", "avx2"));
  EXPECT_TRUE(names_cpu_feature(",,avx2,", "avx2"));
  EXPECT_FALSE(names_cpu_feature("", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx2x,xavx2", "avx2"));
  EXPECT_FALSE(names_cpu_feature("AVX2", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx 2", "avx2"));
  EXPECT_FALSE(names_cpu_feature("avx512", "avx512f"));
}

}  // namespace
}  // namespace tailseek
