#!/usr/bin/env bash
# clang-tidy, with the checks in .clang-tidy and warnings as errors, over the
# source files the Linux build compiles (the tool, the tests, the fuzz targets
# and the benchmarks) that a change since the base can have touched. Sources
# built only for other systems (src/platform/win32.cpp) are not in the Linux
# compile database and are left out.
#
# What clang-tidy finds in a file depends on that file, the files of ours it
# includes, the compile options and the checks. So a file none of them
# changed for since a base that passed this stage cannot hold a new
# finding, and only the others are checked: the files that are, or include
# (directly or not), a file changed since the base, committed or not. The
# base is where this branch left main, which only takes what passed.
# Everything is checked on main itself (nothing there says which of its
# latest commits came in together, unchecked), when there is no such base
# (no main, or history cut short), when a .clang-tidy, a CMake file or this
# script changed since it, and with TIDY_BASE=all; TIDY_BASE=<commit>
# compares with that commit instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage tidy

ensure_packages cmake clang-14 clang-tidy-14 clang-tools-14 libgtest-dev libbenchmark-dev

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

# The base, or nothing when everything is to be checked.
base=
if [[ ${TIDY_BASE:-} == all ]]; then
  echo "TIDY_BASE=all: every file is checked"
elif [[ -n ${TIDY_BASE:-} ]]; then
  base=$(git rev-parse --verify "$TIDY_BASE^{commit}")
else
  for main in main origin/main; do
    git rev-parse -q --verify "$main^{commit}" >/dev/null || continue
    base=$(git merge-base HEAD "$main" || true)
    break
  done
  if [[ -n $base && $base == "$(git rev-parse HEAD)" ]]; then
    echo "on main itself: every file is checked"
    base=
  elif [[ -z $base ]]; then
    echo "no base to compare with (no main, or no history): every file is checked"
  fi
fi

selected=("${files[@]}")
if [[ -n $base ]]; then
  changed=$({
    git diff --name-only "$base" --
    git ls-files --others --exclude-standard
  } | sort -u)
  if grep -qE '(^|/)(\.clang-tidy|CMakeLists\.txt)$|^cmake/|^scripts/ci/tidy\.sh$' <<<"$changed"; then
    echo "the checks or the compile options changed since $(git rev-parse --short "$base"):" \
      "every file is checked"
  else
    # Each source with everything it includes, from clang's dependency scan:
    # "object: source header header ...", with continued lines joined.
    declare -A is_changed=() reaches_change=()
    while IFS= read -r file; do is_changed[$PWD/$file]=1; done <<<"$changed"
    while read -r source dependencies; do
      for dependency in $source $dependencies; do
        if [[ -n ${is_changed[$dependency]:-} ]]; then
          reaches_change[${source#"$PWD/"}]=1
          break
        fi
      done
    done < <(clang-scan-deps-14 -compilation-database="$database" -format=make -j "$(nproc)" |
      sed -e ':join' -e '/\\$/{N; s/\\\n//; b join}' | sed 's/^[^:]*: *//')
    selected=()
    for file in "${files[@]}"; do
      [[ -z ${reaches_change[$file]:-} ]] || selected+=("$file")
    done
    echo "${#selected[@]} of ${#files[@]} files are, or include, a file changed since" \
      "$(git rev-parse --short "$base") (TIDY_BASE=all checks every file)"
  fi
fi
lap "choosing the files:"

if ((${#selected[@]})); then
  echo "clang-tidy over ${#selected[@]} files"
  # Findings go to stdout; the count of warnings suppressed in system headers
  # that clang-tidy adds on stderr is only noise.
  printf '%s\0' "${selected[@]}" |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy-14 -p "$build_dir" --quiet --use-color=false \
      2> >(grep -v 'warnings\? generated\.$' >&2)
fi
lap "clang-tidy:"
echo "clang-tidy: clean"
