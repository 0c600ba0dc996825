#!/usr/bin/env bash
# Measures tailseek: the micro-benchmarks (each engine beside ISA-L and zlib,
# the search core), then whole runs timed with hyperfine beside two
# references built here from bench/:
#   floor     loads the file into a huge-page buffer and checksums it once
#             with ISA-L (no search can do less);
#   baseline  the same search written plainly on zlib's crc32/crc32_combine.
# Runs are taken in rounds, each round timing every command a few times; the
# figure reported is the median over the rounds of the ratio of medians.
# Not part of the tests. Needs a few GB of free disk for the sample files
# (under $BENCH_DIR, default build/bench-runs) and takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev libbenchmark-dev libisal-dev zlib1g-dev hyperfine

build_dir=${BUILD_DIR:-build}
work=${BENCH_DIR:-$build_dir/bench-runs}
rounds=${BENCH_ROUNDS:-5}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel 2 --target tailseek tailseek_bench
mkdir -p "$work"
g++ -O2 -std=c++17 bench/floor.cpp -o "$work/floor" -lisal
g++ -O2 -std=c++17 bench/baseline.cpp -o "$work/baseline" -lz
tailseek=$build_dir/tailseek

echo "== machine"
grep -m1 'model name' /proc/cpuinfo || true
echo "cores: $(nproc), transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"

echo "== micro-benchmarks"
"$build_dir/bench/tailseek_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 2>/dev/null | grep -E '_median' | sort || true

# make_file NAME SIZE ZERO_RUN: random bytes ending in ZERO_RUN zero bytes, so
# the file's own CRC-32 is a target that matches (at its end and at the chunk
# boundaries inside the zero run).
make_file() {
  local file=$work/$1
  if [[ ! -f $file || $(stat -c %s "$file") -ne $2 ]]; then
    head -c $(($2 - $3)) /dev/urandom >"$file"
    head -c "$3" /dev/zero >>"$file"
  fi
  echo "$file"
}

# median_ratio ROUNDS RUNS A B -- COMMAND...: times the commands (named by
# hyperfine -n) ROUNDS times RUNS runs each, prints median of time(A)/time(B).
median_ratio() {
  local rounds=$1 runs=$2 a=$3 b=$4
  shift 5
  local ratios=() round csv=$work/round.csv
  for ((round = 0; round < rounds; round++)); do
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$csv" "$@" >/dev/null 2>&1
    ratios+=("$(awk -F, -v a="$a" -v b="$b" \
      '$1 == a { ta = $4 } $1 == b { tb = $4 } END { printf "%.4f %.4f %.4f\n", ta / tb, ta, tb }' "$csv")")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk -v a="$a" -v b="$b" \
    '{ r[NR] = $1; ta[NR] = $2; tb[NR] = $3 } END { m = int((NR + 1) / 2);
       printf "  %s / %s = %.3f  (median of %d rounds; that round: %s %.1f ms, %s %.1f ms)\n",
              a, b, r[m], NR, a, ta[m] * 1000, b, tb[m] * 1000 }'
}

echo "== whole runs"
big=$(make_file random-512MiB $((512 << 20)) 4096)
target=$("$work/floor" "$big")
echo "512 MiB random file, chunk size 1000, target $target (matches):"
median_ratio "$rounds" 3 tailseek floor -- -n tailseek "$tailseek $big $target 1000" \
  -n floor "$work/floor $big"

small=$(make_file random-16MiB $((16 << 20)) 8)
target=$("$work/floor" "$small")
echo "16 MiB random file, chunk size 1, target $target (matches):"
median_ratio "$(((rounds + 1) / 2))" 2 baseline tailseek -- -n tailseek "$tailseek $small $target 1" \
  -n baseline "$work/baseline $small $target 1"

tiny=$(make_file random-4KiB 4096 16)
target=$("$work/floor" "$tiny")
echo "4 KiB random file, chunk size 1, target $target (matches):"
median_ratio "$rounds" 20 tailseek floor -- -n tailseek "$tailseek $tiny $target 1" \
  -n floor "$work/floor $tiny"
