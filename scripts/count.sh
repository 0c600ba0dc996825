#!/usr/bin/env bash
# Instructions executed per byte, counted rather than timed: exact and the
# same on every run and every machine that runs the same code, so a kernel
# that got slower, or a level that fell back to a slower path, shows without
# a stopwatch. docs/instruction-counts.md says what is counted and why.
#
#   scripts/count.sh            the tables: for each engine level that can
#                               be counted here, each kernel's instructions
#                               per unit and whole runs' per byte by chunk
#                               size
#   scripts/count.sh --budgets  the same counts as the lines of
#                               scripts/ci/instruction_budgets.tsv, to paste
#   scripts/count.sh --check    each count against its budget there: fails
#                               when one exceeds it by more than 5 %, naming
#                               the level, the measure and both figures
#   scripts/count.sh --compare BUDGETS COUNTS
#                               that judgement alone, on files (its test)
#
# Each figure is (count at 2N − count at N) / (units of N): two runs of one
# workload, which cancels start-up and every fixed cost. Kernels run in
# bench/kernel_runs (the active engine's table entry, in cache); whole runs
# are the program over a pseudo-random file of COUNT_BYTES and of twice
# that (default 1 MiB; 256 KiB on ARM64).
#
# x86-64 (the default): under `valgrind --tool=cachegrind --cache-sim=no`
# in the linux kind's build (BUILD_DIR, default build/: g++ 12, Release,
# with the CPU-feature switch and bench/ built). Valgrind shows the program
# neither AVX-512, GFNI nor VPCLMULQDQ, so without the switch it runs
# avx2_pclmul; each level of `crc32_engine_probe --levels` whose engine
# valgrind runs is counted too (pclmul and portable).
# COUNT_ARCH=arm64: the ARM64 program, built in COUNT_ARM64_BUILD_DIR
# (default build-arm64-count/) with the arm64 kind's options and bench/,
# single-stepped under `qemu-aarch64 -cpu max`, every ARM64 level; tables
# only, about a minute.
# COUNT_JOBS (default 4) runs at once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Over 5 % more than its budget fails; a count this far under its budget
# says the budget may be lowered.
tolerance_percent=5
slack_percent=5

describe() {
  case $1 in
    chunk) echo "whole run at chunk $2 (hex)" ;;
    update) echo "$1 of $2 B" ;;
    byte_stream_steps) echo "$1, $2 B a stream" ;;
    maybe_zero_blocks) echo "$1, $2 groups" ;;
    chunk_end_registers) echo "$1, chunks of $2 B" ;;
    add_shifted_starts) echo "$1, $2 chunks" ;;
    *) echo "$1" ;;
  esac
}
unit_of() {
  case $1 in
    add_shifted_starts) echo "a register" ;;
    multiply) echo "a call" ;;
    *) echo "a byte" ;;
  esac
}

# compare_budgets BUDGETS COUNTS LABEL: each line of BUDGETS (level,
# measure, size, budget) against COUNTS, whose lines are
#   counted ENGINE SWITCH                 an engine counted, under SWITCH
#   figure ENGINE MEASURE SIZE VALUE      its figure ("-": no such kernel)
#   fell_back ENGINE RAN                  the processor runs ENGINE, but at
#                                         its level valgrind ran RAN
#   cannot_run ENGINE                     the processor cannot run ENGINE
#   unknown ENGINE                        no engine of that name
# all tab-separated. Prints a line for each failure and each level; fails
# when a figure exceeds its budget by more than the tolerance, a level fell
# back, a budget names what is not counted, or nothing was checked.
compare_budgets() {
  local budgets=$1 counts=$2 label=$3
  local -A value_of=() switch=() level_status=() ran=() checked_at=() skipped=()
  local order=() kind engine name size value budget checked=0 failed=0 verdict change
  while IFS=$'\t' read -r kind engine name size value; do
    case $kind in
      counted) switch[$engine]=$name && order+=("$engine") ;;
      figure) value_of[$engine $name $size]=$value ;;
      fell_back) level_status[$engine]=fell_back && ran[$engine]=$name ;;
      cannot_run | unknown) level_status[$engine]=$kind ;;
    esac
  done <"$counts"
  while IFS=$'\t' read -r engine name size budget; do
    [[ -n $engine && $engine != \#* ]] || continue
    if [[ -z ${switch[$engine]+set} ]]; then
      skipped[$engine]=$((${skipped[$engine]:-0} + 1))
      continue
    fi
    value=${value_of[$engine $name $size]-}
    if [[ -z $value || $value == - ]]; then
      echo "FAIL $engine, $(describe "$name" "$size"): budget $budget, but the engine has no such kernel"
      failed=$((failed + 1))
      continue
    fi
    checked=$((checked + 1))
    checked_at[$engine]=$((${checked_at[$engine]:-0} + 1))
    # In ten-thousandths, the figures' last place, so that a count exactly
    # at the tolerance passes on every awk.
    verdict=$(awk -v value="$value" -v budget="$budget" -v tolerance="$tolerance_percent" \
      -v slack="$slack_percent" 'BEGIN {
        v = int(value * 10000 + 0.5); b = int(budget * 10000 + 0.5)
        change = (v / b - 1) * 100
        if (v * 100 > b * (100 + tolerance)) printf "over %+.1f", change
        else if (v * 100 < b * (100 - slack)) printf "under %+.1f", change
        else printf "ok %+.1f", change
      }')
    read -r kind change <<<"$verdict"
    case $kind in
      over)
        echo "FAIL $engine, $(describe "$name" "$size"): $value instructions $(unit_of "$name"), budget $budget ($change %, more than $tolerance_percent % over)"
        failed=$((failed + 1))
        ;;
      under) echo "note $engine, $(describe "$name" "$size"): $value instructions $(unit_of "$name"), budget $budget ($change %): the budget may be lowered" ;;
    esac
  done <"$budgets"
  for engine in "${!skipped[@]}"; do
    case ${level_status[$engine]:-unknown} in
      fell_back)
        echo "FAIL $engine: this processor runs it, but under valgrind its level runs ${ran[$engine]};" \
          "${skipped[$engine]} budgets not checked"
        failed=$((failed + 1))
        ;;
      cannot_run) echo "not checked: ${skipped[$engine]} budgets of $engine, which this processor cannot run" ;;
      *)
        echo "FAIL $engine: no engine of that name in this build; ${skipped[$engine]} budgets not checked"
        failed=$((failed + 1))
        ;;
    esac
  done
  for engine in "${order[@]}"; do
    if [[ -n ${checked_at[$engine]+set} ]]; then
      echo "checked: ${checked_at[$engine]} budgets of $engine (${switch[$engine]})"
    else
      echo "no budgets for $engine (${switch[$engine]}), which valgrind runs here"
    fi
  done
  echo "instruction budgets ($label): $checked checked, $failed failed"
  ((checked > 0)) || {
    echo "instruction budgets: nothing checked" >&2
    return 1
  }
  ((failed == 0))
}

mode=${1:-tables}
case $mode in
  tables | --budgets | --check) ;;
  # --compare BUDGETS COUNTS: the check's judgement alone, on files (its
  # test's way in: tests/scripts/count_budgets_test.sh).
  --compare)
    (($# == 3)) || {
      echo "usage: scripts/count.sh --compare BUDGETS COUNTS" >&2
      exit 2
    }
    compare_budgets "$2" "$3" "$3"
    exit
    ;;
  *) echo "usage: scripts/count.sh [--budgets | --check]" >&2 && exit 2 ;;
esac

arch=${COUNT_ARCH:-x86_64}
case $arch in
  x86_64) build=$(build_dir linux) ;;
  # The ARM64 program's counts, opt-in (not in CI): a build of the arm64
  # kind's options with bench/ in a folder of its own.
  arm64)
    build=${COUNT_ARM64_BUILD_DIR:-build-arm64-count}
    [[ $mode == tables ]] || {
      echo "count.sh: the budgets are x86-64's; COUNT_ARCH=arm64 prints the tables only" >&2
      exit 2
    }
    ;;
  *) echo "count.sh: COUNT_ARCH is x86_64 or arm64, not $arch" >&2 && exit 2 ;;
esac
budgets_file=scripts/ci/instruction_budgets.tsv
# Single-stepped under qemu with a log line an instruction, the ARM64
# program runs far slower: smaller files.
[[ $arch == arm64 ]] && bytes=${COUNT_BYTES:-262144} || bytes=${COUNT_BYTES:-1048576}
jobs=${COUNT_JOBS:-4}
# The whole runs' chunk sizes, in hex as the program takes them: the short
# strides (1, 8), the chunk ends from their shortest stride on (20, 40), and
# long strides (200, 1000).
chunks=(1 8 20 40 200 1000)
# A CRC-32 that the files are not searched for in particular: the scan's
# work does not depend on it.
target=1b2c3d4e
# KERNEL SIZE RUNS: what bench/kernel_runs runs (see its table), each about
# 128 KiB of work in cache at N runs.
kernels=(
  "update 64 2048" "update 256 512" "update 4096 32"
  "byte_stream_steps 1024 4" "maybe_zero_blocks 4 4"
  "chunk_end_registers 64 4" "chunk_end_registers 512 4"
  "add_shifted_starts 64 32" "multiply 0 2048"
)

if [[ $arch == arm64 ]]; then
  ensure_packages cmake g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
  configure_build arm64 . "$build" -DTAILSEEK_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" --parallel 4 --target tailseek crc32_engine_probe kernel_runs >/dev/null
  # How the ARM64 programs run here; each instruction counted as a block of
  # its own (-singlestep), each block's run logged (-d exec, nochain so that
  # chained blocks log too), and the log's lines counted. qemu 7.2, as
  # Debian 12 has it, takes plugins but ships none that counts.
  launch=(qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu)
  counter="qemu-aarch64 -cpu max -singlestep -d exec,nochain"
else
  for tool in "$build/tailseek" "$build/crc32_engine_probe" "$build/bench/kernel_runs"; do
    [[ -x $tool ]] || {
      echo "count.sh: no $tool: build the linux kind first (bash scripts/ci/linux.sh)" >&2
      exit 1
    }
  done
  ensure_packages valgrind
  # What valgrind shows the program: its own processor, less what it does
  # not emulate.
  launch=(valgrind -q --tool=none)
  counter="valgrind --tool=cachegrind --cache-sim=no"
fi

# The counts are the compiler's: the budgets are the linux kind's g++ 12.
compiler=$(cat "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake |
  sed -n 's/^set(CMAKE_CXX_COMPILER_\(ID\|VERSION\) "\(.*\)")/\2/p' | paste -sd ' ')
compiler+=", $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"

work=$(mktemp -d)
on_exit 'rm -rf "$work"'

# instructions OUT COMMAND...: the instructions COMMAND executed, into OUT;
# its standard output into OUT.stdout.
instructions() {
  local out=$1
  shift
  local status=0
  if [[ $arch == arm64 ]]; then
    { "${launch[@]}" -singlestep -d exec,nochain -D /dev/fd/3 "$@" 3>&1 >"$out.stdout" \
      2>"$out.stderr" || echo $? >"$out.status"; } | grep -c '^Trace' >"$out" || true
    [[ ! -e $out.status ]] || status=$(<"$out.status")
  else
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
      --log-file="$out.log" "$@" >"$out.stdout" 2>"$out.stderr" || status=$?
    sed -n 's/.*I *refs: *//p' "$out.log" | tr -d , >"$out"
  fi
  # kernel_runs says 3 for a kernel the engine leaves null.
  if ((status != 0)) && ! [[ $status == 3 && ${1##*/} == kernel_runs ]]; then
    echo "count.sh: status $status from $* under $counter:" >&2
    cat "$out.stderr" "$out.log" 2>/dev/null >&2 || true
    touch "$work/failed"
    return 1
  fi
  [[ -s $out ]] || {
    echo "count.sh: $counter gave no count for $*" >&2
    touch "$work/failed"
    return 1
  }
}

# A pool of COUNT_JOBS: `spawn COMMAND...` waits for a free place; a job
# that fails leaves $work/failed, looked for once all have ended.
spawn() {
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  "$@" &
}

# The levels that run here (under valgrind or qemu): no switch, then each
# level of the build, each engine counted once, under the first features
# that give it.
mapfile -t levels < <("${launch[@]}" "$build/crc32_engine_probe" --levels)
levels=("" "${levels[@]}")
declare -A features_of=()
engines=() not_counted=()
declare -A runs_at_level=()
for level in "${levels[@]}"; do
  features=${level#*:}
  TAILSEEK_DISABLE_CPU_FEATURES=$features "${launch[@]}" "$build/bench/kernel_runs" \
    >"$work/engine" 2>"$work/engine.stderr" || {
    cat "$work/engine.stderr" >&2
    exit 1
  }
  engine=$(<"$work/engine")
  if [[ -n $level && $engine != "${level%%:*}" ]]; then
    not_counted+=("${level%%:*} (TAILSEEK_DISABLE_CPU_FEATURES=$features): $engine runs there")
    runs_at_level[${level%%:*}]=$engine
    continue
  fi
  [[ -z ${features_of[$engine]+set} ]] || continue
  features_of[$engine]=$features
  engines+=("$engine")
done

"${launch[@]}" "$build/bench/kernel_runs" file "$work/file1" "$bytes"
"${launch[@]}" "$build/bench/kernel_runs" file "$work/file2" "$((2 * bytes))"

for engine in "${engines[@]}"; do
  export TAILSEEK_DISABLE_CPU_FEATURES=${features_of[$engine]}
  for kernel in "${kernels[@]}"; do
    read -r name size runs <<<"$kernel"
    for times in 1 2; do
      spawn instructions "$work/$engine.$name.$size.$times" \
        "$build/bench/kernel_runs" "$name" "$size" "$((times * runs))"
    done
  done
  for chunk in "${chunks[@]}"; do
    for times in 1 2; do
      spawn instructions "$work/$engine.chunk.$chunk.$times" \
        "$build/tailseek" "$work/file$times" "$target" "$chunk"
    done
  done
done
unset TAILSEEK_DISABLE_CPU_FEATURES
wait
[[ ! -e $work/failed ]] || exit 1

# per_unit ENGINE MEASURE SIZE: the figure, four decimals; "-" where the
# engine leaves the kernel null.
per_unit() {
  local base=$work/$1.$2.$3 units
  if [[ $2 == chunk ]]; then
    units=$bytes
  else
    [[ $(<"$base.1.stdout") != none ]] || {
      echo -
      return
    }
    units=$(($(<"$base.2.stdout") - $(<"$base.1.stdout")))
  fi
  awk -v one="$(<"$base.1")" -v two="$(<"$base.2")" -v units="$units" \
    'BEGIN { printf "%.4f\n", (two - one) / units }'
}

# The measures in table order, as MEASURE SIZE.
measures=()
for kernel in "${kernels[@]}"; do
  read -r name size _ <<<"$kernel"
  measures+=("$name $size")
done
for chunk in "${chunks[@]}"; do measures+=("chunk $chunk"); done

declare -A figure=()
for engine in "${engines[@]}"; do
  for measure in "${measures[@]}"; do
    read -r name size <<<"$measure"
    figure[$engine $name $size]=$(per_unit "$engine" "$name" "$size")
  done
done

switch_of() {
  local features=${features_of[$1]}
  [[ -n $features ]] && echo "TAILSEEK_DISABLE_CPU_FEATURES=$features" || echo "no switch"
}

if [[ $mode == tables ]]; then
  echo "Instructions executed, counted by $counter in $build ($compiler), whole runs over $bytes and $((2 * bytes)) bytes:"
  for engine in "${engines[@]}"; do echo "  $engine: $(switch_of "$engine")"; done
  for level in "${not_counted[@]}"; do echo "  not counted: $level"; done
  echo
  echo "| engine | \`update\`, 64 B | 256 B | 4 KiB | \`byte_stream_steps\` | \`maybe_zero_blocks\` | \`chunk_end_registers\`, chunks of 64 B | of 512 B | \`add_shifted_starts\`, per register | \`multiply\`, per call |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for engine in "${engines[@]}"; do
    row="| \`$engine\` |"
    for kernel in "${kernels[@]}"; do
      read -r name size _ <<<"$kernel"
      value=${figure[$engine $name $size]}
      [[ $value != - ]] || value=—
      row+=" $value |"
    done
    echo "$row"
  done
  echo
  echo "| engine | chunk$(printf ' %s |' "${chunks[@]}")"
  echo "|---|$(printf -- '---|%.0s' "${chunks[@]}")"
  for engine in "${engines[@]}"; do
    row="| \`$engine\` |"
    for chunk in "${chunks[@]}"; do row+=" ${figure[$engine chunk $chunk]} |"; done
    echo "$row"
  done
  exit 0
fi

if [[ $mode == --budgets ]]; then
  echo "# Instructions per unit that a count may exceed by at most $tolerance_percent % (scripts/count.sh --check),"
  echo "# from scripts/count.sh --budgets on the linux kind's build ($compiler), whole runs over"
  echo "# $bytes and $((2 * bytes)) bytes. Lower a budget with the change that speeds it up."
  echo "# level	measure	size	budget"
  for engine in "${engines[@]}"; do
    for measure in "${measures[@]}"; do
      read -r name size <<<"$measure"
      value=${figure[$engine $name $size]}
      [[ $value == - ]] || printf '%s\t%s\t%s\t%s\n' "$engine" "$name" "$size" "$value"
    done
  done
  exit 0
fi

# --check: today's counts, and what each budget's level that valgrind did
# not run means here, weighed against the budgets.
counts=$work/counts.tsv
{
  for engine in "${engines[@]}"; do
    printf 'counted\t%s\t%s\n' "$engine" "$(switch_of "$engine")"
    for measure in "${measures[@]}"; do
      read -r name size <<<"$measure"
      printf 'figure\t%s\t%s\t%s\t%s\n' "$engine" "$name" "$size" "${figure[$engine $name $size]}"
    done
  done
  # Where the processor cannot run a level's engine either, another
  # machine; where it can, valgrind ran a slower engine than the processor
  # would: a level that falls back.
  for engine in $(grep -v '^#' "$budgets_file" | cut -f1 | sort -u); do
    [[ -z ${features_of[$engine]+set} ]] || continue
    native=0
    "$build/crc32_engine_probe" runs "$engine" || native=$?
    case $native in
      # (The fastest engine has no level of its own: no switch.)
      0) printf 'fell_back\t%s\t%s\n' "$engine" "${runs_at_level[$engine]:-${engines[0]}}" ;;
      1) printf 'cannot_run\t%s\n' "$engine" ;;
      *) printf 'unknown\t%s\n' "$engine" ;;
    esac
  done
} >"$counts"
[[ $bytes == 1048576 ]] || echo "count.sh: the budgets were counted over 1048576 bytes, not $bytes" >&2
compare_budgets "$budgets_file" "$counts" "$compiler"
