#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UBSan, no recovery; in the sanitizers stage's build, see build_dir in
# lib.sh) and runs each for a bounded time, starting from its
# corpus in fuzz/corpus/<target>/, as many at once as there are cores (a
# fuzzer keeps one core busy). Fails on a crash, a mismatch with the
# target's reference (the target aborts) or any sanitizer report; the input
# that showed it is saved and belongs in the corpus as a regression case.
# FUZZ_SECONDS gives every target that many seconds instead of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage fuzz

ensure_packages cmake clang-14 libclang-rt-14-dev libgtest-dev

build_dir=$(build_dir sanitized)
# Seconds per target, given where fuzzing goes on finding something. The
# engines' and the search's targets check each input against a bit-at-a-time
# reference, so they run a few thousand inputs a minute, and in 60 s they
# were still finding new features in their last hundred; the whole run's
# target saturates its coverage at about two thirds of a minute (some 300,000
# inputs), and the number reader's dozens of bytes long before a second, after
# which 60 s (nearly 10 million inputs) found little. Longest first, on two
# cores the four take 105 s.
declare -A seconds=([crc32_engines]=90 [zero_fill_search]=60 [driver]=45 [number_text]=15)
targets=(crc32_engines zero_fill_search driver number_text)
if [[ -n ${FUZZ_SECONDS:-} ]]; then
  for target in "${targets[@]}"; do seconds[$target]=$FUZZ_SECONDS; done
fi

configure_build sanitized
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}" crc32_engine_probe
lap "build:"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Longest input per target: the search's target checks it against a linear
# search of its own, so it gets files long enough for the search's streams
# side by side (56 KiB); the whole-run target's brute force is quadratic, so
# its files stay at 256 bytes; the engines get lengths past every block size
# a fast engine switches at (8 KiB for the widest, twice).
declare -A max_len=([number_text]=64 [zero_fill_search]=57400 [crc32_engines]=17040 [driver]=330)

# fuzz TARGET: runs TARGET for its seconds and leaves ok or FAILED in its
# work folder's `result`; always returns 0, as it runs in the background.
fuzz() {
  local target=$1
  # New inputs found go to a scratch corpus, never into the repository.
  local work="$build_dir/fuzz-work/$target"
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/crashes"
  echo "fuzzing $target for ${seconds[$target]}s"
  # -timeout: an input that runs for seconds is a hang, and a failure.
  if "$build_dir/fuzz/fuzz_$target" -max_total_time="${seconds[$target]}" \
    -max_len="${max_len[$target]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/corpus" "fuzz/corpus/$target" >"$work/log.txt" 2>&1; then
    echo ok >"$work/result"
  else
    echo FAILED >"$work/result"
  fi
}

running=0
for target in "${targets[@]}"; do
  if ((running == $(nproc))); then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
wait
lap "fuzzing:"

failed=()
for target in "${targets[@]}"; do
  work="$build_dir/fuzz-work/$target"
  result=$(cat "$work/result")
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log.txt")
  printf '%-18s %-7s %12s executions in %ss\n' "$target" "$result" "${execs:-?}" "${seconds[$target]}"
  if [[ $result != ok ]]; then
    failed+=("$target")
    tail -n 40 "$work/log.txt"
    echo "$target: reproduce with $build_dir/fuzz/fuzz_$target $work/crashes/<file>;" \
      "once fixed, copy the file to fuzz/corpus/$target/ as a regression case"
  fi
done
# The fuzz targets try every engine this processor runs, and no other.
"$build_dir/crc32_engine_probe" --summary
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
