# Shared helpers for the project's scripts; source it, don't run it.

# ensure_packages PACKAGE...: installs the Debian packages that are missing.
# Another apt-get at work is waited for, not taken for a failure: a stage of
# ours running beside this one (one at a time through a lock file of our
# own), or anything else (apt's own lock, for up to 15 minutes).
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local apt=(apt-get -o DPkg::Lock::Timeout=900)
  (
    flock 9
    "${apt[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null
  ) 9>/var/lock/tailseek-packages.lock
}

# on_exit COMMAND: runs COMMAND (a shell command line) when the script ends,
# however it ends; the commands run last added, first run. One EXIT trap
# for all, so that a stage's clean-ups and its time report don't replace
# each other.
exit_commands=()
exit_status=0
on_exit() {
  exit_commands+=("$1")
  trap run_exit_commands EXIT
  # Killed, the script still ends through the EXIT trap, with the status a
  # shell gives a process the signal ended.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
run_exit_commands() {
  exit_status=$?
  local i
  for ((i = ${#exit_commands[@]} - 1; i >= 0; i--)); do
    eval "${exit_commands[i]}" || true
  done
}

# Microseconds since the epoch (EPOCHREALTIME without its decimal point, a
# comma in some locales).
now_us() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((10#$t)); }
# seconds_since START_US: the time since START_US in seconds, one decimal.
seconds_since() {
  local tenths=$((($(now_us) - $1) / 100000))
  echo "$((tenths / 10)).$((tenths % 10))"
}

# stage NAME: times the script from here on. When it ends it prints the time
# of each step marked with `lap`, then whether the stage passed and its
# whole time, as "NAME stage: passed in 12.3 s".
stage() {
  stage_name=$1
  stage_start=$(now_us)
  lap_start=$stage_start
  laps=()
  on_exit report_stage
}
report_stage() {
  local step result=passed
  ((exit_status == 0)) || result="FAILED (status $exit_status)"
  for step in "${laps[@]}"; do echo "$stage_name stage: $step"; done
  echo "$stage_name stage: $result in $(seconds_since "$stage_start") s"
}

# lap WHAT: marks the end of a step of the stage, WHAT taking the time since
# the last mark.
lap() {
  laps+=("$1 $(seconds_since "$lap_start") s")
  lap_start=$(now_us)
}

# The builds that stages share, by kind, and the folder each lives in:
#   linux    the Release build with warnings as errors and the tests
#            (linux.sh; windows.sh runs its end-to-end table; package.sh packs it)
#   windows  the same, cross-built for Windows (windows.sh; package.sh packs it)
#   static   the Linux program linked fully statically (package.sh only)
#   sanitized  clang with AddressSanitizer and UBSan: the tests
#            (sanitizers.sh) and the fuzz targets (fuzz.sh) in one build
#   arm64    the linux kind cross-built for ARM64 (arm64.sh; package.sh packs it)
#   arm64_static  the ARM64 program linked fully statically (package.sh only)
# One set of options per kind, here: configured with other options, a build
# would be built again by the next stage that uses it. The test builds carry
# the CPU-feature switch (the tests run at every engine level); package.sh
# turns it off before packing, which recompiles the one file that reads it.
build_dir() {
  case $1 in
    linux) echo "${BUILD_DIR:-build}" ;;
    windows) echo "${WINDOWS_BUILD_DIR:-build-win}" ;;
    static) echo "${STATIC_BUILD_DIR:-build-static}" ;;
    sanitized) echo "${SANITIZE_BUILD_DIR:-build-sanitize}" ;;
    arm64) echo "${ARM64_BUILD_DIR:-build-arm64}" ;;
    arm64_static) echo "${ARM64_STATIC_BUILD_DIR:-build-arm64-static}" ;;
    *) echo "build_dir: no build kind $1" >&2 && return 1 ;;
  esac
}

# configure_build KIND [SOURCE DIR [OPTION...]]: configures the build of KIND
# from the sources in SOURCE (default: here) in DIR (default: build_dir
# KIND), with OPTIONs added.
configure_build() {
  local kind=$1 source=${2:-.} dir=${3:-}
  shift $(($# < 3 ? $# : 3))
  [[ -n $dir ]] || dir=$(build_dir "$kind")
  local options=(-DCMAKE_BUILD_TYPE=Release -DTAILSEEK_WERROR=ON -DTAILSEEK_CPU_FEATURE_SWITCH=OFF)
  local switch=-DTAILSEEK_CPU_FEATURE_SWITCH=ON
  local arm64_toolchain="-DCMAKE_TOOLCHAIN_FILE=$(realpath "$source")/cmake/toolchains/aarch64-linux-gnu.cmake"
  case $kind in
    # One build for both: the fuzz targets need clang's libFuzzer, and with
    # clang the tests and the targets together took less than half the
    # processor time of a sanitized build with g++ and a fuzzing build beside
    # it (AMD EPYC, Zen 5, 2 cores).
    sanitized)
      options=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAILSEEK_WERROR=ON
        -DTAILSEEK_BUILD_TESTS=ON -DTAILSEEK_BUILD_BENCHMARKS=OFF -DTAILSEEK_SANITIZE=ON -DTAILSEEK_FUZZ=ON
        "$switch")
      ;;
    linux) options+=(-DTAILSEEK_BUILD_TESTS=ON "$switch") ;;
    windows)
      options+=(-DTAILSEEK_BUILD_TESTS=ON
        "-DCMAKE_TOOLCHAIN_FILE=$(realpath "$source")/cmake/toolchains/mingw-w64-x86_64.cmake")
      ;;
    static) options+=(-DTAILSEEK_BUILD_TESTS=OFF -DTAILSEEK_BUILD_BENCHMARKS=OFF -DTAILSEEK_STATIC=ON) ;;
    arm64) options+=(-DTAILSEEK_BUILD_TESTS=ON -DTAILSEEK_BUILD_BENCHMARKS=OFF "$switch" "$arm64_toolchain") ;;
    arm64_static)
      options+=(-DTAILSEEK_BUILD_TESTS=OFF -DTAILSEEK_BUILD_BENCHMARKS=OFF -DTAILSEEK_STATIC=ON "$arm64_toolchain")
      ;;
    *) echo "configure_build: no build kind $kind" >&2 && return 1 ;;
  esac
  cmake -S "$source" -B "$dir" "${options[@]}" "$@"
}

# build_end_to_end_table: the end-to-end table (tests/cli_tests) and the
# program it runs by default, in the linux kind's build, for a stage that
# runs the table against another build's program (under Wine or qemu).
build_end_to_end_table() {
  configure_build linux >/dev/null
  cmake --build "$(build_dir linux)" --parallel "$(nproc)" --target tailseek cli_tests
}

# table_under_emulator LEVEL ROWS EXE PROBE LAUNCHER...: the linux kind's
# end-to-end table (see build_end_to_end_table) against program EXE started
# under the emulator LAUNCHER, at engine level LEVEL (ENGINE:FEATURES, see
# tests/cli/engine_level.cpp), asking PROBE, run the same way, which engine
# runs; ROWS is a filter's positive part. Not the rows that cap the child's
# address space (the cap would fall on the emulator, whose own translation
# buffers exceed it before the program starts), nor the Windows ones.
table_under_emulator() {
  local level=$1 rows=$2 exe=$3 probe=$4
  shift 4
  TAILSEEK_ENGINE_LEVEL=$level TAILSEEK_EXE=$exe TAILSEEK_LAUNCHER="$*" TAILSEEK_ENGINE_PROBE=$probe \
    "$(build_dir linux)/tests/cli_tests" --gtest_brief=1 \
    --gtest_filter="$rows-*file_larger_than_memory*:*/windows_*"
}

# The last commit's time, for SOURCE_DATE_EPOCH: every build of one commit
# dates what it makes the same, so a stage's build can be packed and
# compared with another.
last_commit_time() { git log -1 --format=%ct 2>/dev/null || date +%s; }
