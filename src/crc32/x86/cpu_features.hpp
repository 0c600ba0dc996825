// Which of the x86-64 engines this processor runs, with the operating
// system's consent: the instructions must exist (cpuid) and the system must
// save the registers they use on a task switch (XCR0).
#pragma once

namespace tailseek::x86 {

struct CpuFeatures {
  // PCLMULQDQ and SSE4.1: the 128-bit engine.
  bool pclmul = false;
  // AVX2 and VPCLMULQDQ, with YMM state saved: the 256-bit engine.
  bool avx2_vpclmul = false;
  // AVX-512 F, BW and VL and VPCLMULQDQ, with ZMM state saved: the 512-bit engine.
  bool avx512_vpclmul = false;
  // And AVX-512 VBMI and GFNI: the zero scan's byte-plane streams.
  bool avx512_gfni = false;
};

// Asked once, on first use.
const CpuFeatures& cpu_features();

}  // namespace tailseek::x86
