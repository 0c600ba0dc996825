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
stage arm64

ensure_packages cmake g++ libgtest-dev g++-aarch64-linux-gnu qemu-user binutils-aarch64-linux-gnu python3

# The build stays for the package stage (see build_dir in lib.sh).
build_dir=$(build_dir arm64)
configure_build arm64 >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
exe=$(realpath "$build_dir/tailseek")
probe=$(realpath "$build_dir/crc32_engine_probe")
aarch64-linux-gnu-readelf -h "$exe" | grep -q 'Machine:.*AArch64' || {
  aarch64-linux-gnu-readelf -h "$exe"
  echo "$exe is not an AArch64 program" >&2
  exit 1
}
lap "cross build:"

ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
# The processor check again on an ARMv8.0 core (CRC32 and PMULL, few other
# extensions): a wrong feature bit that `max` happens to set shows there.
qemu-aarch64 -cpu cortex-a53 -L /usr/aarch64-linux-gnu "$build_dir/tests/crc32_tests" \
  --gtest_filter='Arm64CpuFeatures.*:Crc32Engines.*' --gtest_brief=1
lap "unit tests under qemu:"

# The end-to-end table, run from the build machine against the ARM64 program
# (its rows start the program under qemu; the table at an engine level asks
# the ARM64 engine probe which engine the program runs): the linux stage's
# build of it.
native_dir=$(build_dir linux)
build_end_to_end_table
lap "native table build:"
launcher="qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu"
# table LEVEL ROWS: the table's ROWS against the ARM64 program at LEVEL.
table() { table_under_emulator "$1" "$2" "$exe" "$probe" $launcher; }
# Random files larger than the table's, each with a target that some chunk
# boundary reaches (computed by Python's zlib) and chunk sizes across the
# zero scan's paths: the ARM64 program must print what the x86-64 one does.
random_dir=$(mktemp -d)
on_exit 'rm -rf "$random_dir"'
python3 - "$random_dir" <<'PY'
import os, random, sys, zlib
folder, rng = sys.argv[1], random.Random(17)
with open(os.path.join(folder, "cases"), "w") as cases:
    for n, (size, chunk) in enumerate([(200_000, 1), (300_000, 3), (1_000_000, 32), (1_000_000, 100),
                                       (2_000_000, 511), (2_000_000, 513), (3_000_000, 4096)]):
        data = rng.randbytes(size)
        if n % 2:  # a zero tail: a run of matches
            cut = rng.randrange(size // 2, size)
            data = data[:cut] + bytes(size - cut)
        x = chunk * rng.randrange(1, size // chunk + 1)
        target = zlib.crc32(bytes(size - x), zlib.crc32(data[:x]))
        name = os.path.join(folder, f"file{n}")
        with open(name, "wb") as f:
            f.write(data)
        cases.write(f"{name} {target:x} {chunk:x}\n")
PY
native_exe=$(realpath "$native_dir/tailseek")
# same_as_x86 FEATURES: each random case, the ARM64 program with FEATURES off.
same_as_x86() {
  local file target chunk
  while read -r file target chunk; do
    diff <("$native_exe" "$file" "$target" "$chunk") \
      <(TAILSEEK_DISABLE_CPU_FEATURES=$1 $launcher "$exe" "$file" "$target" "$chunk") || {
      echo "$file $target $chunk: the ARM64 program with '$1' off differs from x86-64" >&2
      return 1
    }
  done <"$random_dir/cases"
}

# The whole table with every feature, the fastest engine the one that runs
# (the probe says so); the random files; the search against brute force.
fastest=$($launcher "$probe")
table "$fastest:" '*'
same_as_x86 ""
$launcher "$build_dir/tests/search_tests" --gtest_brief=1 --gtest_filter='ZeroFillSearch.*'
lap "end-to-end table, random files, search against brute force under qemu, $fastest:"
# Then at each level below, as the Linux stage's CTest runs the table's POSIX
# rows on x86-64.
for level in $($launcher "$probe" --levels); do
  table "$level" 'Table/*'
  same_as_x86 "${level#*:}"
  TAILSEEK_DISABLE_CPU_FEATURES=${level#*:} $launcher "$build_dir/tests/search_tests" --gtest_brief=1 \
    --gtest_filter='ZeroFillSearch.*'
  lap "the same under qemu, ${level%%:*} (${level#*:} off):"
done

# What the tests under qemu covered: the engines this processor cannot run were not.
$launcher "$probe" --summary
