#!/usr/bin/env bash
# The Linux ARM64 build, cross-compiled with Debian's g++-aarch64-linux-gnu
# (warnings as errors, the CPU-feature switch built in) and tested under
# qemu's user-mode emulator: the unit tests, where the kernel suites and the
# engine tests run every ARM64 engine, and the processor check once more on
# a Cortex-A53; then the end-to-end table against the ARM64 tailseek at each
# of its engine levels: qemu's `max` processor has the CRC32 and PMULL
# instructions, so the first run has every ARM64 kernel, and the switch takes
# the program down one engine at a time to the portable one. Ends with the
# line naming the engines that ran and those that could not.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev g++-aarch64-linux-gnu qemu-user binutils-aarch64-linux-gnu

# Each step's time as it ends, and all of them at the end: emulated time is
# kept in view.
timings=()
lap() {
  echo "arm64 stage: $1 ${SECONDS}s"
  timings+=("$1 ${SECONDS}s")
  total=$((total + SECONDS))
  SECONDS=0
}
total=0
SECONDS=0

build_dir=${ARM64_BUILD_DIR:-build-arm64}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON -DTAILSEEK_BUILD_TESTS=ON \
  -DTAILSEEK_BUILD_BENCHMARKS=OFF -DTAILSEEK_CPU_FEATURE_SWITCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake >/dev/null
cmake --build "$build_dir" --parallel 2
exe=$(realpath "$build_dir/tailseek")
probe=$(realpath "$build_dir/crc32_engine_probe")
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

# The end-to-end table, run from the build machine against the ARM64 program
# (its rows start the program under qemu; the table at an engine level asks
# the ARM64 engine probe which engine the program runs).
native_dir=${BUILD_DIR:-build}
cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON -DTAILSEEK_BUILD_TESTS=ON \
  >/dev/null
cmake --build "$native_dir" --parallel 2 --target cli_tests
lap "native table build:"
launcher="qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu"
# table LEVEL ROWS: the table's ROWS (a filter's positive part), the program
# at engine level LEVEL (ENGINE:FEATURES, see tests/cli/engine_level.cpp).
# Not the rows that cap the child's address space: the cap would fall on the
# emulator, whose own translation buffers exceed it before the program starts.
table() {
  TAILSEEK_ENGINE_LEVEL=$1 TAILSEEK_EXE=$exe TAILSEEK_LAUNCHER=$launcher TAILSEEK_ENGINE_PROBE=$probe \
    "$native_dir/tests/cli_tests" --gtest_brief=1 --gtest_filter="$2-*file_larger_than_memory*:*/windows_*"
}
# The whole table with every feature: the fastest engine must be the one run.
fastest=$($launcher "$probe")
table "$fastest:" '*'
lap "end-to-end table under qemu, $fastest:"
# Then the table's POSIX rows at each level below, as the Linux stage's CTest
# runs them on x86-64.
for level in $($launcher "$probe" --levels); do
  table "$level" 'Table/*'
  lap "end-to-end table under qemu, ${level%%:*} (${level#*:} off):"
done

printf 'arm64 stage: %s\n' "${timings[@]}" "total ${total}s"
# What the tests under qemu covered: the engines this processor cannot run were not.
$launcher "$probe" --summary
echo "arm64 stage: all passed"
