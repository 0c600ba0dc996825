#!/usr/bin/env bash
# The release packages: the Linux .deb, the tarball with a fully static
# tailseek and the Windows zip, and the .deb and static tarball for ARM64
# (cross-built), each built twice with SOURCE_DATE_EPOCH set. The first time
# in this checkout's build folders, which the linux, windows and arm64 stages
# have already built (see build_dir in lib.sh: only the static ones are new
# here); the second from a copy of the sources in another folder, packed
# there by an unprivileged user. Checks that both give byte-identical
# packages whose entries are all owned by 0:0, that no packaged program reads
# the CPU-feature switch, that the .debs pass lintian, that the tarballs'
# tailseek needs no shared library and passes the end-to-end table (the
# ARM64 one under qemu), that the ARM64 .deb installs and runs under qemu, and
# that SHA256SUMS verifies. Leaves the packages and SHA256SUMS in
# build-packages/dist, ready to publish.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage package

ensure_packages cmake g++ libgtest-dev dpkg-dev lintian mingw-w64 groff-base binutils \
  libarchive-tools util-linux g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user

# One package per build kind. Another kind (a processor, a static variant) is
# one more word here, its name in package_name and its options in
# configure_build (lib.sh).
kinds=(linux static windows arm64 arm64_static)

# package_name KIND VERSION: the file KIND's build packs into.
package_name() {
  case $1 in
    linux) echo "tailseek_$2-1_amd64.deb" ;;
    static) echo "tailseek-$2-linux-x86_64-static.tar.gz" ;;
    windows) echo "tailseek-$2-windows-x86_64.zip" ;;
    arm64) echo "tailseek_$2-1_arm64.deb" ;;
    arm64_static) echo "tailseek-$2-linux-aarch64-static.tar.gz" ;;
  esac
}

out=$(realpath -m "${PACKAGE_BUILD_DIR:-build-packages}")
# The last commit's time: every build of one commit dates its files the same.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(last_commit_time)}
rm -rf "$out"
mkdir -p "$out/dist"

# As root, the second copy is packed as user nobody: files an ordinary user
# stages must still go into the archives as owned by 0:0.
as_packer=()
packer=65534:65534
if ((EUID == 0)); then
  as_packer=(setpriv --reuid="${packer%:*}" --regid="${packer#*:}" --clear-groups --)
fi

# pack DIR [PACKER...]: builds everything in the build folder DIR (as cpack's
# install step would, unseen), then packs it there, cpack run by PACKER (a
# command prefix) when one is given.
pack() {
  local dir=$1
  shift
  cmake --build "$dir" --parallel "$(nproc)"
  rm -f "$dir"/*.deb "$dir"/*.tar.gz "$dir"/*.zip
  if (($#)); then chown -R "$packer" "$dir"; fi
  (cd "$dir" && "$@" cpack >/dev/null)
}

# The CPU-feature switch is for test builds only: off in every package.
no_switch=-DTAILSEEK_CPU_FEATURE_SWITCH=OFF
for kind in "${kinds[@]}"; do
  configure_build "$kind" . "" "$no_switch" >/dev/null
  pack "$(build_dir "$kind")"
done
lap "first build, in the stages' build folders:"

# Another folder, so that no folder name can hide in a package; the sources
# as git sees them (tracked and new files).
second=$out/second-copy
mkdir -p "$second/src"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$second/src"
for kind in "${kinds[@]}"; do
  # The program alone: no tests or benchmarks, which go in no package.
  configure_build "$kind" "$second/src" "$second/$kind" -DTAILSEEK_BUILD_TESTS=OFF \
    -DTAILSEEK_BUILD_BENCHMARKS=OFF "$no_switch" >/dev/null
  pack "$second/$kind" "${as_packer[@]}"
done
lap "second build, from a copy:"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(build_dir linux)/CMakeCache.txt")
packages=()
for kind in "${kinds[@]}"; do
  name=$(package_name "$kind" "$version")
  for package in "$(build_dir "$kind")/$name" "$second/$kind/$name"; do
    [[ -f $package ]] || {
      echo "$kind: no package $package; made: $(ls "$(dirname "$package")"/*.{deb,gz,zip} 2>/dev/null)" >&2
      exit 1
    }
  done
  cmp "$(build_dir "$kind")/$name" "$second/$kind/$name" || {
    echo "$name differs between two builds of the same sources" >&2
    exit 1
  }
  cp "$(build_dir "$kind")/$name" "$out/dist/"
  packages+=("$name")
done
echo "reproducible: ${packages[*]}"

# Every entry owned by user and group 0, whoever built it.
for name in "${packages[@]}"; do
  if [[ $name == *.deb ]]; then
    listing=$(dpkg-deb --fsys-tarfile "$out/dist/$name" | bsdtar --numeric-owner -tvf -)
  else
    listing=$(bsdtar --numeric-owner -tvf "$out/dist/$name")
  fi
  owners=$(awk '{print $3 ":" $4}' <<<"$listing" | sort -u)
  [[ $owners == 0:0 ]] || {
    echo "$name has entries owned by $(tr '\n' ' ' <<<"$owners")(user:group), not only 0:0:" >&2
    echo "$listing" >&2
    exit 1
  }
done
echo "owned by 0:0: every entry of every package"

# No packaged program may read TAILSEEK_DISABLE_CPU_FEATURES: built without
# the switch, its name is nowhere in the program.
for kind in "${kinds[@]}"; do
  for exe in {"$(build_dir "$kind")","$second/$kind"}/tailseek{,.exe}; do
    [[ -f $exe ]] || continue
    if grep -qa TAILSEEK_DISABLE_CPU_FEATURES "$exe"; then
      echo "$exe reads TAILSEEK_DISABLE_CPU_FEATURES: built with TAILSEEK_CPU_FEATURE_SWITCH" >&2
      exit 1
    fi
  done
done
echo "no packaged program reads TAILSEEK_DISABLE_CPU_FEATURES"

lintian --fail-on error --display-level '>=warning' "$out/dist/$(package_name linux "$version")" \
  "$out/dist/$(package_name arm64 "$version")"
echo "lintian: no error"
lap "comparison, owners, lintian:"

# Each static tarball: no NEEDED entry (no dynamic section at all), and the
# end-to-end table (the linux stage's build of it) passes against the
# program as unpacked, run by the launcher given here (none: directly).
declare -A static_launcher=([static]="" [arm64_static]="qemu-aarch64 -cpu max")
declare -A readelf=([static]=readelf [arm64_static]=aarch64-linux-gnu-readelf)
cmake --build "$(build_dir linux)" --parallel "$(nproc)" --target cli_tests
for kind in "${!static_launcher[@]}"; do
  name=$(package_name "$kind" "$version")
  unpacked=$out/unpacked/$kind
  mkdir -p "$unpacked"
  tar -xzf "$out/dist/$name" -C "$unpacked"
  static_exe=$unpacked/${name%.tar.gz}/bin/tailseek
  if ${readelf[$kind]} -d "$static_exe" | grep -q NEEDED; then
    ${readelf[$kind]} -d "$static_exe" | grep NEEDED
    echo "$static_exe needs shared libraries" >&2
    exit 1
  fi
  # (Under qemu, not the rows that cap the address space: the cap would fall
  # on the emulator.)
  filter='*'
  [[ -z ${static_launcher[$kind]} ]] || filter=-*file_larger_than_memory*
  TAILSEEK_EXE=$static_exe TAILSEEK_LAUNCHER=${static_launcher[$kind]} \
    "$(build_dir linux)/tests/cli_tests" --gtest_brief=1 "--gtest_filter=$filter"
  echo "$name: no NEEDED entry, end-to-end table passed"
done

# The ARM64 .deb installs (into a folder of its own, with dpkg's database
# there) and its tailseek runs under qemu.
root=$out/arm64-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-architecture --force-depends -i "$out/dist/$(package_name arm64 "$version")" \
  >/dev/null 2>&1
qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu "$root/usr/bin/tailseek" samples/notes.txt ed0e06f6 100 |
  grep -qx 'zeroed from 300'
echo "arm64: the .deb installs and its tailseek runs"

(cd "$out/dist" && sha256sum -- "${packages[@]}" >SHA256SUMS && sha256sum -c SHA256SUMS)
lap "static program, SHA256SUMS:"
echo "package stage: packages and SHA256SUMS in $out/dist"
