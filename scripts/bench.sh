#!/usr/bin/env bash
# Measures tailseek: the micro-benchmarks (each engine beside ISA-L and zlib,
# the scan at several strides), then whole runs timed with hyperfine beside
# references built here from bench/:
#   floor   reads the file once through a 1 MiB buffer and checksums it with
#           ISA-L (no search that sees every byte can do less);
#   lines   writes the lines of N matches in 64 KiB writes and nothing else.
# Runs are taken in rounds, each round timing the commands a few times; the
# figure reported is the median over the rounds of the ratio of medians.
# Against the floor, each round times four commands side by side, tailseek
# and the floor on a small and a large file, and gives two ratios:
#   per byte   (tailseek large - small) / (floor large - small): what each
#              further byte of a cached file costs against the floor, the
#              times that do not grow with the file (starting, the first
#              reads) cancelled out;
#   whole run  tailseek large / floor large.
# The sweep runs at each engine level this processor has: the fastest, then,
# through the CPU-feature switch, each engine below it, standing for the
# processors that have no more (BENCH_LEVELS, a list of engine names, picks
# some; BENCH_LEVELS=fastest only the fastest). At the levels whose short
# strides go by the blocks' sums, a 64 MiB file in which every block passes
# them is timed against random bytes (bench/crafted.cpp writes both).
# Then the memory a run takes (peak RSS), a file larger than the address
# space allows, and a cold page cache where caches can be dropped.
# Not part of the tests. Needs about 2 GB of free disk for the sample files
# (under $BENCH_DIR, default build/bench-runs; the 8 GiB one is sparse) and
# takes about three minutes per engine level, the portable engine's (whose
# floor is table-driven too) about twenty-five. BENCH_SIZES (two sizes in MiB,
# small then large; default 256 1024) sets the two files, BENCH_QUICK=1
# takes 64 and 256; BENCH_ROUNDS sets the rounds (5); BENCH_MICRO=0 leaves
# out the micro-benchmarks; BENCH_CHUNKS (a list, in hexadecimal) sweeps only
# those chunk sizes; BENCH_CPUS (a taskset list, e.g. 3 or 2,3) pins every
# timed run to those processors.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_packages cmake g++ libgtest-dev libbenchmark-dev libisal-dev zlib1g-dev hyperfine time util-linux

build_dir=${BUILD_DIR:-build}
work=${BENCH_DIR:-$build_dir/bench-runs}
rounds=${BENCH_ROUNDS:-5}
# pinned COMMAND...: runs COMMAND on the processors BENCH_CPUS names, if any.
pinned() {
  if [[ -n ${BENCH_CPUS:-} ]]; then
    taskset -c "$BENCH_CPUS" "$@"
  else
    "$@"
  fi
}
# The CPU-feature switch, so that TAILSEEK_DISABLE_CPU_FEATURES can time the
# engines below the fastest (it changes nothing when unset).
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAILSEEK_CPU_FEATURE_SWITCH=ON >/dev/null
cmake --build "$build_dir" --parallel 2 --target tailseek tailseek_bench crc32_engine_probe
mkdir -p "$work"
g++ -O2 -std=c++17 bench/floor.cpp -o "$work/floor" -lisal
g++ -O2 -std=c++17 bench/lines.cpp -o "$work/lines"
g++ -O2 -std=c++20 bench/crafted.cpp -o "$work/crafted"
tailseek=$(realpath "$build_dir/tailseek")
floor=$(realpath "$work/floor")

echo "== machine"
grep -m1 'model name' /proc/cpuinfo || true
echo "cores: $(nproc)${BENCH_CPUS:+, timed runs pinned to $BENCH_CPUS}"

probe=$build_dir/crc32_engine_probe
echo "engines: $("$probe" --summary)"

if [[ ${BENCH_MICRO:-1} != 0 ]]; then
  echo "== micro-benchmarks"
  pinned "$build_dir/bench/tailseek_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 2>/dev/null | grep -E '_median' | sort || true
fi

# make_file NAME SIZE: random bytes.
make_file() {
  local file=$work/$1
  if [[ ! -f $file || $(stat -c %s "$file") -ne $2 ]]; then
    head -c "$2" /dev/urandom >"$file"
  fi
  echo "$file"
}

# crafted_file KIND SIZE: random bytes crafted against the scan's filters by
# bench/crafted.cpp (every_block_passes: every 256-byte block passes the
# blocks' sums; random: as they come), their names CRAFTED_FILE and
# CRAFTED_TARGET, the CRC-32 they were crafted for. Both kinds of one size
# share the target.
crafted_file() {
  CRAFTED_FILE=$work/crafted-$1-$2
  CRAFTED_TARGET=$("$work/crafted" "$1" "$2" "$CRAFTED_FILE")
}

# median_ratio ROUNDS RUNS A B -- COMMAND...: times the commands (named by
# hyperfine -n) ROUNDS times RUNS runs each, prints median of time(A)/time(B).
median_ratio() {
  local rounds=$1 runs=$2 a=$3 b=$4
  shift 5
  local ratios=() round csv=$work/round.csv
  for ((round = 0; round < rounds; round++)); do
    pinned hyperfine -N --warmup 1 --runs "$runs" --export-csv "$csv" "$@" >/dev/null 2>&1
    ratios+=("$(awk -F, -v a="$a" -v b="$b" \
      '$1 == a { ta = $4 } $1 == b { tb = $4 } END { printf "%.4f %.4f %.4f\n", ta / tb, ta, tb }' "$csv")")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk -v a="$a" -v b="$b" \
    '{ r[NR] = $1; ta[NR] = $2; tb[NR] = $3 } END { m = int((NR + 1) / 2);
       printf "%.2f  (%s %.1f ms, %s %.1f ms)\n", r[m], a, ta[m] * 1000, b, tb[m] * 1000 }'
}

# median_per_byte ROUNDS RUNS CHUNK KERNEL: each round times, in one
# hyperfine call, tailseek at CHUNK and the floor (by ISA-L's KERNEL, or its
# own choice if empty) on the files $small and $large, RUNS runs each, each
# file searched for its own CRC; prints the medians over the rounds of the
# ratio per byte and of the whole-run ratio on $large, the times of the round
# whose ratio per byte is the median, and the spread of the ratio per byte.
median_per_byte() {
  local rounds=$1 runs=$2 chunk=$3 kernel=${4:+ $4}
  local round csv=$work/round.csv rows=()
  for ((round = 0; round < rounds; round++)); do
    pinned hyperfine -N --warmup 1 --runs "$runs" --export-csv "$csv" \
      -n ts_small "$tailseek $small $small_target $chunk" -n floor_small "$floor $small$kernel" \
      -n ts_large "$tailseek $large $large_target $chunk" -n floor_large "$floor $large$kernel" \
      >/dev/null 2>&1
    rows+=("$(awk -F, '{ t[$1] = $4 } END {
      printf "%.4f %.4f %.4f %.4f %.4f %.4f\n", (t["ts_large"] - t["ts_small"]) / (t["floor_large"] - t["floor_small"]),
        t["ts_large"] / t["floor_large"], t["ts_small"], t["ts_large"], t["floor_small"], t["floor_large"] }' "$csv")")
  done
  local whole
  whole=$(printf '%s\n' "${rows[@]}" | sort -k2,2n | awk '{ w[NR] = $2 } END { print w[int((NR + 1) / 2)] }')
  printf '%s\n' "${rows[@]}" | sort -k1,1n | awk -v whole="$whole" '
    { per_byte[NR] = $1; ts_s[NR] = $3; ts_l[NR] = $4; fl_s[NR] = $5; fl_l[NR] = $6 }
    END {
      m = int((NR + 1) / 2)
      printf "per byte %.2f, whole run %.2f  (tailseek %.1f / %.1f ms, floor %.1f / %.1f ms; per byte %.2f to %.2f)\n",
        per_byte[m], whole, ts_s[m] * 1000, ts_l[m] * 1000, fl_s[m] * 1000, fl_l[m] * 1000, per_byte[1], per_byte[NR]
    }'
}

# The engine levels to sweep, as ENGINE:FEATURES (the switch's value that
# leaves ENGINE the fastest; none for the fastest), those this processor
# runs, fastest first.
levels=("$("$probe"):")
while IFS= read -r level; do
  [[ ${level%%:*} != "${levels[0]%%:*}" ]] || continue
  if TAILSEEK_DISABLE_CPU_FEATURES=${level#*:} "$probe" runs "${level%%:*}" &&
    [[ $(TAILSEEK_DISABLE_CPU_FEATURES=${level#*:} "$probe") == "${level%%:*}" ]]; then
    levels+=("$level")
  fi
done < <("$probe" --levels)
fastest=${levels[0]}
if [[ -n ${BENCH_LEVELS:-} ]]; then
  wanted=" ${BENCH_LEVELS//,/ } "
  [[ $wanted != " fastest " ]] || wanted=" ${levels[0]%%:*} "
  picked=()
  for level in "${levels[@]}"; do
    [[ $wanted != *" ${level%%:*} "* ]] || picked+=("$level")
  done
  levels=("${picked[@]}")
fi

# The floor's ISA-L kernel at ENGINE's level: the one ISA-L picks on a
# processor with only what the level leaves (bench/floor.cpp), so each level
# is set against the floor such a processor would have; at the fastest
# level, ISA-L's own choice.
floor_kernel() {
  case $1 in
    avx512_gfni | vpclmul_avx512) echo by16_10 ;;
    avx2_gfni | vpclmul_avx2 | avx512_pclmul | avx2_pclmul) echo by8_02 ;;
    pclmul) echo by8 ;;
    portable) echo base ;;
  esac
}

sizes=(256 1024)
[[ ${BENCH_QUICK:-0} != 1 ]] || sizes=(64 256)
[[ -z ${BENCH_SIZES:-} ]] || read -ra sizes <<<"${BENCH_SIZES//,/ }"
((${#sizes[@]} == 2 && sizes[0] < sizes[1])) || { echo "BENCH_SIZES: two sizes in MiB, small then large" >&2; exit 2; }
echo "== whole runs against the floor, ${sizes[0]} and ${sizes[1]} MiB files (median of $rounds rounds):"
echo "   per byte = (tailseek ${sizes[1]} - ${sizes[0]} MiB) / (floor ${sizes[1]} - ${sizes[0]} MiB), whole run = tailseek / floor on ${sizes[1]} MiB"
chunks=(1 2 3 4 7 8 10 1f 20 40 41 64 80 100 200 201 1000 10000 100000)
[[ -z ${BENCH_CHUNKS:-} ]] || read -ra chunks <<<"${BENCH_CHUNKS//,/ }"
small=$(make_file "random-${sizes[0]}MiB" $((sizes[0] << 20)))
large=$(make_file "random-${sizes[1]}MiB" $((sizes[1] << 20)))
small_target=$("$floor" "$small")
large_target=$("$floor" "$large")
for level in "${levels[@]}"; do
  features=${level#*:}
  kernel=
  [[ $level == "$fastest" ]] || kernel=$(floor_kernel "${level%%:*}")
  echo "= engine ${level%%:*}${features:+ (TAILSEEK_DISABLE_CPU_FEATURES=$features)}," \
    "floor by ISA-L's ${kernel:-own choice}"
  export TAILSEEK_DISABLE_CPU_FEATURES=$features
  for chunk in "${chunks[@]}"; do
    printf 'chunk %6s: ' "$chunk"
    median_per_byte "$rounds" 3 "$chunk" "$kernel"
  done
  # Where the short strides go by the blocks' sums: a file in which every
  # block passes them, against random bytes of the same size.
  if [[ $("$probe" --path 1 262144) == *"blocks' sums"* ]]; then
    crafted_file random $((64 << 20))
    random_file=$CRAFTED_FILE
    crafted_file every_block_passes $((64 << 20))
    for chunk in 1 4 1f; do
      printf '   64 MiB, chunk %6s, every block passing / random: ' "$chunk"
      median_ratio "$rounds" 3 passing random -- \
        -n passing "$tailseek $CRAFTED_FILE $CRAFTED_TARGET $chunk" \
        -n random "$tailseek $random_file $CRAFTED_TARGET $chunk"
    done
  fi
done
unset TAILSEEK_DISABLE_CPU_FEATURES

echo "== many matches: 16 MiB of zero bytes, chunk 1, its own CRC (16M lines to /dev/null)"
zeros=$work/zeros-16MiB
[[ -f $zeros ]] || head -c $((16 << 20)) /dev/zero >"$zeros"
target=$("$floor" "$zeros")
printf 'tailseek / lines: '
median_ratio "$rounds" 3 tailseek lines -- --output=null -n tailseek "$tailseek $zeros $target 1" \
  -n lines "$work/lines $((16 << 20))"

echo "== peak memory (RSS) on a 512 MiB file"
big=$(make_file random-512MiB $((512 << 20)))
target=$("$floor" "$big")
for chunk in 1 1000; do
  kib=$(/usr/bin/time -f %M "$tailseek" "$big" "$target" "$chunk" 2>&1 >/dev/null | tail -n 1)
  echo "chunk $chunk: $((kib / 1024)) MiB"
done

echo "== an 8 GiB sparse file at chunk 200 within a 256 MiB address space"
sparse=$work/sparse-8GiB
if [[ ! -f $sparse ]]; then
  head -c 4096 /dev/urandom >"$sparse"
  truncate -s $(((8 << 30) - 1)) "$sparse"
  printf x >>"$sparse"
fi
target=$("$floor" "$sparse")
got=$( (ulimit -v $((256 * 1024)); "$tailseek" "$sparse" "$target" 200))
echo "$got"
[[ $got == "zeroed from 200000000" ]] || { echo "expected: zeroed from 200000000" >&2; exit 1; }

echo "== cold page cache: tailseek / cat, each run after dropping the caches"
if (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  file=$work/random-1024MiB
  [[ -f $file ]] || file=$work/random-256MiB
  target=$("$floor" "$file")
  printf 'chunk 1000: '
  median_ratio "$rounds" 3 tailseek cat -- --prepare 'sh -c "sync; echo 3 >/proc/sys/vm/drop_caches"' \
    -n tailseek "$tailseek $file $target 1000" -n cat "cat $file"
else
  echo "caches cannot be dropped here: skipped"
fi
