#!/usr/bin/env bash
# clang-tidy, with the checks in .clang-tidy and warnings as errors, over every
# source file the Linux build compiles: the tool, the tests, the fuzz targets
# and the benchmarks. Sources built only for other systems
# (src/platform/win32.cpp) are not in the Linux compile database and are left
# out.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake clang-14 clang-tidy-14 libgtest-dev libbenchmark-dev

build_dir=${TIDY_BUILD_DIR:-build-tidy}
# Configured only, never built: all clang-tidy needs is each file's command.
CXX=clang++-14 cmake -S . -B "$build_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTAILSEEK_FUZZ=ON \
  -DTAILSEEK_BUILD_TESTS=ON >/dev/null

database="$build_dir/compile_commands.json"
files=()
while IFS= read -r file; do
  if grep -qF "\"file\": \"$PWD/$file\"" "$database"; then files+=("$file"); fi
done < <(git ls-files 'src/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp')
((${#files[@]})) || { echo "no sources found in $database" >&2; exit 1; }

echo "clang-tidy over ${#files[@]} files"
# Findings go to stdout; the count of warnings suppressed in system headers
# that clang-tidy adds on stderr is only noise.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P 2 clang-tidy-14 -p "$build_dir" --quiet --use-color=false \
    2> >(grep -v 'warnings\? generated\.$' >&2)
echo "clang-tidy: clean"
