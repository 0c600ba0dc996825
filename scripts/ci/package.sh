#!/usr/bin/env bash
# The release packages: the Linux .deb, the tarball with a fully static
# tailseek and the Windows zip, each built twice with SOURCE_DATE_EPOCH set.
# The first time in this checkout's build folders, which the linux and windows
# stages have already built (see build_dir in lib.sh: only the static one is
# new here); the second from a copy of the sources in another folder, packed
# there by an unprivileged user. Checks that both give byte-identical
# packages whose entries are all owned by 0:0, that the .deb passes lintian,
# that the tarball's tailseek needs no shared library and passes the
# end-to-end table, and that SHA256SUMS verifies. Leaves the packages and
# SHA256SUMS in build-packages/dist, ready to publish.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage package

ensure_packages cmake g++ libgtest-dev dpkg-dev lintian mingw-w64 groff-base binutils \
  libarchive-tools util-linux

# One package per build kind. Another kind (a processor, a static variant) is
# one more word here, its options in configure_build and its name below.
kinds=(linux static windows)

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

# pack KIND SOURCE DIR [PACKER...]: configures KIND's build of SOURCE in DIR,
# builds the program and packs it there, cpack run by PACKER (a command
# prefix) when one is given.
pack() {
  local kind=$1 source=$2 dir=$3
  shift 3
  configure_build "$kind" "$source" "$dir" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)" --target tailseek
  rm -f "$dir"/*.deb "$dir"/*.tar.gz "$dir"/*.zip
  if (($#)); then chown -R "$packer" "$dir"; fi
  (cd "$dir" && "$@" cpack >/dev/null)
}

for kind in "${kinds[@]}"; do
  pack "$kind" . "$(build_dir "$kind")"
done
lap "first build, in the stages' build folders:"

# Another folder, so that no folder name can hide in a package; the sources
# as git sees them (tracked and new files).
second=$out/second-copy
mkdir -p "$second/src"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$second/src"
for kind in "${kinds[@]}"; do
  pack "$kind" "$second/src" "$second/$kind" "${as_packer[@]}"
done
lap "second build, from a copy:"

packages=()
for kind in "${kinds[@]}"; do
  for package in "$(build_dir "$kind")"/*.{deb,tar.gz,zip}; do
    [[ -f $package ]] || continue
    name=$(basename "$package")
    cmp "$package" "$second/$kind/$name" || {
      echo "$name differs between two builds of the same sources" >&2
      exit 1
    }
    cp "$package" "$out/dist/"
    packages+=("$name")
  done
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(build_dir linux)/CMakeCache.txt")
expected="tailseek_$version-1_amd64.deb tailseek-$version-linux-x86_64-static.tar.gz tailseek-$version-windows-x86_64.zip"
[[ ${packages[*]} == "$expected" ]] || {
  echo "packages built: ${packages[*]}; expected: $expected" >&2
  exit 1
}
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

lintian --fail-on error --display-level '>=warning' "$out/dist/tailseek_$version-1_amd64.deb"
echo "lintian: no error"
lap "comparison, owners, lintian:"

# The static tarball: no NEEDED entry (no dynamic section at all), and the
# end-to-end table (the linux stage's build of it) passes against the
# program as unpacked.
unpacked=$out/unpacked
mkdir -p "$unpacked"
tar -xzf "$out/dist/tailseek-$version-linux-x86_64-static.tar.gz" -C "$unpacked"
static_exe=$unpacked/tailseek-$version-linux-x86_64-static/bin/tailseek
if readelf -d "$static_exe" | grep -q NEEDED; then
  readelf -d "$static_exe" | grep NEEDED
  echo "$static_exe needs shared libraries" >&2
  exit 1
fi
cmake --build "$(build_dir linux)" --parallel "$(nproc)" --target cli_tests
TAILSEEK_EXE=$static_exe "$(build_dir linux)/tests/cli_tests" --gtest_brief=1
echo "static tailseek: no NEEDED entry, end-to-end table passed"

(cd "$out/dist" && sha256sum -- "${packages[@]}" >SHA256SUMS && sha256sum -c SHA256SUMS)
lap "static program, SHA256SUMS:"
echo "package stage: packages and SHA256SUMS in $out/dist"
