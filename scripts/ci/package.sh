#!/usr/bin/env bash
# The release packages: the Linux .deb, the tarball with a fully static
# tailseek and the Windows zip, and the .deb and static tarball for ARM64
# (cross-built), each built twice with SOURCE_DATE_EPOCH set,
# from two copies of the sources in two folders. Checks that both builds give
# byte-identical packages, that the .debs pass lintian, that the tarballs'
# tailseek needs no shared library and passes the end-to-end table (the
# ARM64 one under qemu), that the ARM64 .deb installs and runs under qemu, and
# that SHA256SUMS verifies. Leaves the packages and SHA256SUMS in
# build-packages/dist, ready to publish.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev dpkg-dev lintian mingw-w64 groff-base binutils \
  g++-aarch64-linux-gnu qemu-user

out=$(realpath -m "${PACKAGE_BUILD_DIR:-build-packages}")
# The last commit's time: every build of one commit dates its files the same.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
rm -rf "$out"
mkdir -p "$out/dist"

timings=()
lap() {
  timings+=("$1 ${SECONDS}s")
  SECONDS=0
}
SECONDS=0

# build_all DIR: copies the sources (tracked and new files, as git sees them)
# to DIR/src and builds every package there, one build folder per package.
build_all() {
  local dir=$1 kind
  mkdir -p "$dir/src"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$dir/src"
  local -A options=(
    [linux]=""
    [static]="-DTAILSEEK_STATIC=ON"
    [windows]="-DCMAKE_TOOLCHAIN_FILE=$dir/src/cmake/toolchains/mingw-w64-x86_64.cmake"
    [arm64]="-DCMAKE_TOOLCHAIN_FILE=$dir/src/cmake/toolchains/aarch64-linux-gnu.cmake"
    [arm64_static]="-DCMAKE_TOOLCHAIN_FILE=$dir/src/cmake/toolchains/aarch64-linux-gnu.cmake -DTAILSEEK_STATIC=ON"
  )
  for kind in linux static windows arm64 arm64_static; do
    # The tests are configured (the end-to-end table is built from here) but
    # only the program is built for packing.
    # shellcheck disable=SC2086 # the options are words
    cmake -S "$dir/src" -B "$dir/$kind" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON \
      -DTAILSEEK_BUILD_TESTS=ON -DTAILSEEK_BUILD_BENCHMARKS=OFF ${options[$kind]} >/dev/null
    cmake --build "$dir/$kind" --parallel 2 --target tailseek
    (cd "$dir/$kind" && cpack >/dev/null)
  done
}

build_all "$out/first"
lap "first build:"
# A longer path the second time, so that no folder name can hide in a package.
build_all "$out/second-copy"
lap "second build:"

packages=()
for kind in linux static windows arm64 arm64_static; do
  for package in "$out/first/$kind"/*.{deb,tar.gz,zip}; do
    [[ -f $package ]] || continue
    name=$(basename "$package")
    cmp "$package" "$out/second-copy/$kind/$name" || {
      echo "$name differs between two builds of the same sources" >&2
      exit 1
    }
    cp "$package" "$out/dist/"
    packages+=("$name")
  done
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/first/linux/CMakeCache.txt")
expected="tailseek_$version-1_amd64.deb tailseek-$version-linux-x86_64-static.tar.gz tailseek-$version-windows-x86_64.zip"
expected+=" tailseek_$version-1_arm64.deb tailseek-$version-linux-aarch64-static.tar.gz"
[[ ${packages[*]} == "$expected" ]] || {
  echo "packages built: ${packages[*]}; expected: $expected" >&2
  exit 1
}
echo "reproducible: ${packages[*]}"

# The CPU-feature switch is for test builds only: no packaged program may
# read TAILSEEK_DISABLE_CPU_FEATURES (built without it, its name is nowhere
# in the program).
for exe in "$out"/first/{linux,static,arm64,arm64_static}/tailseek "$out/first/windows/tailseek.exe"; do
  if grep -qa TAILSEEK_DISABLE_CPU_FEATURES "$exe"; then
    echo "$exe reads TAILSEEK_DISABLE_CPU_FEATURES: built with TAILSEEK_CPU_FEATURE_SWITCH" >&2
    exit 1
  fi
done
echo "no packaged program reads TAILSEEK_DISABLE_CPU_FEATURES"

lintian --fail-on error --display-level '>=warning' "$out/dist/tailseek_$version-1_amd64.deb" \
  "$out/dist/tailseek_$version-1_arm64.deb"
echo "lintian: no error"

# The static tarball: no NEEDED entry (no dynamic section at all), and the
# end-to-end table passes against the program as unpacked.
unpacked=$out/unpacked
mkdir -p "$unpacked"
tar -xzf "$out/dist/tailseek-$version-linux-x86_64-static.tar.gz" -C "$unpacked"
static_exe=$unpacked/tailseek-$version-linux-x86_64-static/bin/tailseek
if readelf -d "$static_exe" | grep -q NEEDED; then
  readelf -d "$static_exe" | grep NEEDED
  echo "$static_exe needs shared libraries" >&2
  exit 1
fi
cmake --build "$out/first/linux" --parallel 2 --target cli_tests
lap "checks, end-to-end table build:"
TAILSEEK_EXE=$static_exe "$out/first/linux/tests/cli_tests" --gtest_brief=1
echo "static tailseek: no NEEDED entry, end-to-end table passed"

# ARM64, under qemu: the static tarball's tailseek needs no shared library
# and passes the end-to-end table; the .deb installs (into a folder of its
# own, with dpkg's database there) and its tailseek runs.
tar -xzf "$out/dist/tailseek-$version-linux-aarch64-static.tar.gz" -C "$unpacked"
arm64_static_exe=$unpacked/tailseek-$version-linux-aarch64-static/bin/tailseek
if aarch64-linux-gnu-readelf -d "$arm64_static_exe" | grep -q NEEDED; then
  echo "$arm64_static_exe needs shared libraries" >&2
  exit 1
fi
# (Not the rows that cap the address space: the cap would fall on qemu.)
TAILSEEK_EXE=$arm64_static_exe TAILSEEK_LAUNCHER="qemu-aarch64 -cpu max" \
  "$out/first/linux/tests/cli_tests" --gtest_brief=1 --gtest_filter=-*file_larger_than_memory*
root=$out/arm64-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-architecture --force-depends -i "$out/dist/tailseek_$version-1_arm64.deb" \
  >/dev/null 2>&1
qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu "$root/usr/bin/tailseek" samples/notes.txt ed0e06f6 100 |
  grep -qx 'zeroed from 300'
echo "arm64: static tailseek passed the end-to-end table, the .deb installs and runs"

(cd "$out/dist" && sha256sum -- "${packages[@]}" >SHA256SUMS && sha256sum -c SHA256SUMS)
lap "static checks, SHA256SUMS:"
printf 'package stage: %s\n' "${timings[@]}"
echo "package stage: all passed; packages and SHA256SUMS in $out/dist"
