#!/usr/bin/env bash
# The Linux ARM64 build, cross-compiled with Debian's g++-aarch64-linux-gnu
# (warnings as errors) and tested under qemu's user-mode emulator: the unit
# tests, every ARM64 engine among them, then the end-to-end table against
# the ARM64 tailseek. qemu's `max` processor has the CRC32 and PMULL
# instructions, so the fastest engine is the one the table runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev g++-aarch64-linux-gnu qemu-user binutils-aarch64-linux-gnu

# How long each step took, printed at the end: emulated time is kept in view.
timings=()
lap() {
  timings+=("$1 ${SECONDS}s")
  SECONDS=0
}
SECONDS=0

build_dir=${ARM64_BUILD_DIR:-build-arm64}
# The switch that turns CPU features off is asked for, should this version
# of the sources have it (an unknown variable is only a warning).
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON -DTAILSEEK_BUILD_TESTS=ON \
  -DTAILSEEK_BUILD_BENCHMARKS=OFF -DTAILSEEK_CPU_FEATURE_SWITCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake >/dev/null
cmake --build "$build_dir" --parallel 2
exe=$(realpath "$build_dir/tailseek")
aarch64-linux-gnu-readelf -h "$exe" | grep -q 'Machine:.*AArch64' || {
  aarch64-linux-gnu-readelf -h "$exe"
  echo "$exe is not an AArch64 program" >&2
  exit 1
}
lap "cross build:"

ctest --test-dir "$build_dir" --output-on-failure --parallel 2
# The processor check again on an ARMv8.0 core (CRC32 and PMULL, few other
# extensions): a wrong feature bit that `max` happens to set shows there.
qemu-aarch64 -cpu cortex-a53 -L /usr/aarch64-linux-gnu "$build_dir/tests/crc32_tests" \
  --gtest_filter='Arm64CpuFeatures.*:Crc32Engines.*' --gtest_brief=1
lap "unit tests under qemu:"

# The end-to-end table, run from the build machine against the ARM64 program.
native_dir=${BUILD_DIR:-build}
cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON -DTAILSEEK_BUILD_TESTS=ON \
  >/dev/null
cmake --build "$native_dir" --parallel 2 --target cli_tests
lap "native table build:"
launcher="qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu"
# Not the rows that cap the child's address space: the cap would fall on the
# emulator, whose own translation buffers exceed it before the program starts.
rows=--gtest_filter=-*file_larger_than_memory*
TAILSEEK_EXE=$exe TAILSEEK_LAUNCHER=$launcher "$native_dir/tests/cli_tests" --gtest_brief=1 "$rows"
lap "end-to-end table under qemu:"
# Once more on the portable engine alone, where the build has the switch.
if grep -q '^TAILSEEK_CPU_FEATURE_SWITCH:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  TAILSEEK_DISABLE_CPU_FEATURES=crc32,pmull TAILSEEK_EXE=$exe TAILSEEK_LAUNCHER=$launcher \
    "$native_dir/tests/cli_tests" --gtest_brief=1 "$rows"
  lap "end-to-end table under qemu, crc32 and pmull off:"
else
  echo "this build has no switch for CPU features: the table ran on the fastest engine only"
fi

printf 'arm64 stage: %s\n' "${timings[@]}"
echo "arm64 stage: all passed"
