// Which of the x86-64 engines this processor runs, with the operating
// system's consent: the instructions must exist (cpuid) and the system must
// save the registers they use on a task switch (XCR0).
#pragma once

namespace tailseek::x86 {

struct CpuFeatures {
  bool pclmul = false;          // PCLMULQDQ and SSE4.1: the 128-bit engine
  bool avx2_vpclmul = false;    // AVX2 and VPCLMULQDQ, YMM state saved: the 256-bit engine
  bool avx512_vpclmul = false;  // AVX-512 F/BW/VL and VPCLMULQDQ, ZMM state saved: the 512-bit engine
};

// Asked once, on first use.
const CpuFeatures& cpu_features();

}  // namespace tailseek::x86
