#!/usr/bin/env bash
# The Linux build with warnings as errors, and every test against it. The
# build stays for the windows and package stages (see build_dir in lib.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage linux

ensure_packages cmake g++ libgtest-dev libbenchmark-dev libarchive-zip-perl valgrind

build_dir=$(build_dir linux)
# The CPU-feature switch (among the linux kind's options) lets the
# end-to-end table run at every engine level.
configure_build linux
cmake --build "$build_dir" --parallel "$(nproc)"
lap "build:"
# Each test case is a process of its own: two at a time keep both cores busy.
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
lap "tests:"
# Instructions per byte under valgrind against scripts/ci/instruction_budgets.tsv:
# counts, not seconds, so the shared machine does not move them.
bash scripts/count.sh --check
lap "instruction budgets:"
# What the engine tests covered: the engines this processor cannot run were not.
"$build_dir/crc32_engine_probe" --summary
