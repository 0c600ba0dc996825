#!/usr/bin/env bash
# Installs what the tests need, builds tailseek and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests use; only missing ones are installed.
packages=(cmake g++ libgtest-dev libbenchmark-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON
cmake --build "$build_dir" --parallel
ctest --test-dir "$build_dir" --output-on-failure
