#!/usr/bin/env bash
# The Linux build with warnings as errors, and every test against it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev libbenchmark-dev libarchive-zip-perl

build_dir=${BUILD_DIR:-build}
# The CPU-feature switch lets the end-to-end table run at every engine level.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON -DTAILSEEK_BUILD_TESTS=ON \
  -DTAILSEEK_CPU_FEATURE_SWITCH=ON
cmake --build "$build_dir" --parallel
ctest --test-dir "$build_dir" --output-on-failure
# What the engine tests covered: the engines this processor cannot run were not.
"$build_dir/crc32_engine_probe" --summary
