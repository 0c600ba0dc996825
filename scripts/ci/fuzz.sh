#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UBSan, no recovery) and runs each for a bounded time, starting from its
# corpus in fuzz/corpus/<target>/. Fails on a crash, a mismatch with the
# target's reference (the target aborts) or any sanitizer report; the input
# that showed it is saved and belongs in the corpus as a regression case.
# FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages cmake clang-14 libclang-rt-14-dev

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=(number_text zero_fill_search crc32_engines driver)

CXX=clang++-14 cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAILSEEK_FUZZ=ON -DTAILSEEK_BUILD_TESTS=OFF -DTAILSEEK_WERROR=ON -DTAILSEEK_CPU_FEATURE_SWITCH=ON
cmake --build "$build_dir" --parallel 2 --target "${targets[@]/#/fuzz_}" crc32_engine_probe

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Longest input per target: the search's target checks it against a linear
# search of its own, so it gets files long enough for the search's streams
# side by side (56 KiB); the whole-run target's brute force is quadratic, so
# its files stay at 256 bytes; the engines get lengths past every block size
# a fast engine switches at (8 KiB for the widest, twice).
declare -A max_len=([number_text]=64 [zero_fill_search]=57400 [crc32_engines]=17040 [driver]=330)

failed=()
summary=()
for target in "${targets[@]}"; do
  # New inputs found go to a scratch corpus, never into the repository.
  work="$build_dir/fuzz-work/$target"
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/crashes"
  log="$work/log.txt"
  echo "fuzzing $target for ${seconds}s"
  # -timeout: an input that runs for seconds is a hang, and a failure.
  if "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/crashes/" \
    "$work/corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    failed+=("$target")
    tail -n 40 "$log"
    echo "$target: reproduce with $build_dir/fuzz/fuzz_$target $work/crashes/<file>;" \
      "once fixed, copy the file to fuzz/corpus/$target/ as a regression case"
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  summary+=("$(printf '%-18s %-7s %12s executions in %ss' "$target" "$result" "${execs:-?}" "$seconds")")
done

printf '%s\n' "${summary[@]}"
# The fuzz targets try every engine this processor runs, and no other.
"$build_dir/crc32_engine_probe" --summary
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
