#!/usr/bin/env bash
# The x86-64 program on older processors than this machine, emulated by
# qemu's user-mode emulator. Each emulated processor reports its own CPUID
# and XCR0, so the program picks its engine as it would on such a
# processor, with no CPU-feature switch; and an instruction the processor
# lacks (a kernel compiled for more than its engine's row checks) ends the
# run with SIGILL. qemu 7.2 emulates up to AVX2 and PCLMULQDQ, without
# AVX-512, VPCLMULQDQ or GFNI, so three classes, two of them twice:
#   max (AVX2, PCLMULQDQ, and VAES        avx2_pclmul, where VPCLMULQDQ read
#     without VPCLMULQDQ)                 from VAES's bit would give
#                                         vpclmul_avx2
#   Haswell (AVX2, PCLMULQDQ)             avx2_pclmul
#   Sandy Bridge (AVX, not AVX2)          pclmul, where reading AVX for AVX2
#                                         would give avx2_pclmul
#   Westmere (SSE4.2, SSSE3, PCLMULQDQ)   pclmul, where any VEX encoding in
#                                         its kernels stops the run
#   qemu64 (SSE3)                         portable
# On each: the engine the probe names, the checksum's and the search's unit
# tests (every engine that processor runs, against the reference and brute
# force), and the end-to-end table against the linux stage's program.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage x86_processors

ensure_packages cmake g++ libgtest-dev qemu-user

# The linux stage's build, reused when it is there.
build_dir=$(build_dir linux)
configure_build linux >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target tailseek crc32_engine_probe crc32_tests search_tests cli_tests
exe=$(realpath "$build_dir/tailseek")
probe=$(realpath "$build_dir/crc32_engine_probe")
lap "build:"

# MODEL:ENGINE. Without the system features qemu's translator lacks (it
# warns of each on every start); none of them is an instruction the program
# could use.
processors=(max:avx2_pclmul Haswell-noTSX,-pcid,-x2apic,-tsc-deadline,-invpcid:avx2_pclmul
  SandyBridge,-x2apic,-tsc-deadline:pclmul Westmere:pclmul qemu64:portable)
for processor in "${processors[@]}"; do
  model=${processor%%:*} engine=${processor#*:}
  launcher="qemu-x86_64 -cpu $model"
  runs=$($launcher "$probe")
  if [[ $runs != "$engine" ]]; then
    echo "an emulated ${model%%,*} runs the $runs engine, not $engine" >&2
    exit 1
  fi
  $launcher "$build_dir/tests/crc32_tests" --gtest_brief=1
  $launcher "$build_dir/tests/search_tests" --gtest_brief=1
  table_under_emulator "$engine:" '*' "$exe" "$probe" $launcher
  lap "${model%%,*} ($engine): unit tests and end-to-end table:"
done
