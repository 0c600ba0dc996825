#!/usr/bin/env bash
# Installs what the tests need, builds tailseek and runs the whole test suite:
# the stages below, each a script of its own in scripts/ci/ that can also be
# run alone. Ends with each stage's time and the total.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# One after the other, in this order: a stage reuses the builds of those
# before it (see build_dir in lib.sh): x86_processors, windows and package
# reuse linux's, package windows'. A stage that cross-builds for another
# processor goes before package, which packs its build (arm64).
stages=(docs linux x86_processors sanitizers tidy fuzz windows arm64 package)
# Stages that mostly wait for the network, not the processor: they run
# beside the others from the start, and their output is shown at the end.
beside=(fresh_debian)

start=$(now_us)
logs=$(mktemp -d)
on_exit 'rm -rf "$logs"'

declare -A pids=()
for name in "${beside[@]}"; do
  (
    began=$(now_us)
    status=0
    bash "scripts/ci/$name.sh" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status $(seconds_since "$began")" >"$logs/$name.result"
  ) &
  pids[$name]=$!
done

results=()
failed=0
for name in "${stages[@]}"; do
  echo "=== $name"
  began=$(now_us)
  status=0
  bash "scripts/ci/$name.sh" || status=$?
  results+=("$name $status $(seconds_since "$began")")
  if ((status)); then
    failed=1
    break
  fi
done

# Waited for even after a failure: they clean up after themselves (mounts).
for name in "${beside[@]}"; do
  wait "${pids[$name]}" || true
  echo "=== $name (ran beside the others)"
  cat "$logs/$name.log"
  read -r status seconds <"$logs/$name.result"
  results+=("$name(beside) $status $seconds")
  ((status == 0)) || failed=1
done

echo "=== times"
for result in "${results[@]}"; do
  read -r name status seconds <<<"$result"
  printf '%-20s %-8s %8s s\n' "$name" "$( ((status)) && echo FAILED || echo passed)" "$seconds"
done
printf '%-20s %-8s %8s s\n' total "$( ((failed)) && echo FAILED || echo passed)" "$(seconds_since "$start")"
exit "$failed"
