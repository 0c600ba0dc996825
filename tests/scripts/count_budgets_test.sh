#!/usr/bin/env bash
# The instruction budget check's judgement (scripts/count.sh --compare), on
# small budget and count files: where a count over its budget fails and
# what the failure names, and what a level valgrind did not run means.
# Needs neither valgrind nor a build.
#
#   count_budgets_test.sh COUNT_SH
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 COUNT_SH" >&2
  exit 2
fi
count_sh=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Today's counts: two engines counted, one the processor runs but valgrind
# ran slower at its level, one it cannot run.
tab=$'\t'
cat >"$work/counts" <<EOF
counted${tab}avx2_pclmul${tab}no switch
figure${tab}avx2_pclmul${tab}chunk${tab}1${tab}1.4087
figure${tab}avx2_pclmul${tab}update${tab}64${tab}1.0521
figure${tab}avx2_pclmul${tab}maybe_zero_blocks${tab}4${tab}0.8655
counted${tab}pclmul${tab}TAILSEEK_DISABLE_CPU_FEATURES=avx2
figure${tab}pclmul${tab}chunk${tab}1${tab}3.3810
figure${tab}pclmul${tab}maybe_zero_blocks${tab}4${tab}-
fell_back${tab}vpclmul_avx2${tab}avx2_pclmul
cannot_run${tab}avx2_gfni
EOF

failures=0
# check NAME STATUS EXPECTED BUDGET_LINE...: the check over the budget lines
# ("level measure size budget", blank-separated) exits with STATUS and
# prints a line containing EXPECTED.
check() {
  local name=$1 status=$2 expected=$3 line
  shift 3
  printf '# level\tmeasure\tsize\tbudget\n' >"$work/budgets"
  for line in "$@"; do tr ' ' '\t' <<<"$line" >>"$work/budgets"; done
  local got=0
  bash "$count_sh" --compare "$work/budgets" "$work/counts" >"$work/out" 2>&1 || got=$?
  if ((got != status)) || ! grep -qF -- "$expected" "$work/out"; then
    echo "FAIL $name: status $got (want $status), output lacks \"$expected\":"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  fi
}

at_budget="avx2_pclmul chunk 1 1.4087"
check "every count within its budget" 0 "checked: 1 budgets of avx2_pclmul (no switch)" "$at_budget"
check "a budget lowered by 10 %" 1 \
  "FAIL avx2_pclmul, whole run at chunk 1 (hex): 1.4087 instructions a byte, budget 1.2678 (+11.1 %" \
  "avx2_pclmul chunk 1 1.2678"
# 1.0521 against 1.0020: exactly 5 % over, which passes (though in binary
# floating point 1.0521 * 100 exceeds 1.0020 * 105); a ten-thousandth more
# fails.
check "exactly 5 % over" 0 "1 checked, 0 failed" "avx2_pclmul update 64 1.0020"
check "just past 5 % over" 1 "FAIL avx2_pclmul, update of 64 B: 1.0521 instructions a byte" \
  "avx2_pclmul update 64 1.0019"
check "well under its budget" 0 "note avx2_pclmul, maybe_zero_blocks, 4 groups" \
  "avx2_pclmul maybe_zero_blocks 4 0.9200"
check "one failure among passes" 1 "2 checked, 1 failed" "$at_budget" "pclmul chunk 1 3.0000"
check "a kernel the engine no longer has" 1 "FAIL pclmul, maybe_zero_blocks, 4 groups: budget 0.9000" \
  "$at_budget" "pclmul maybe_zero_blocks 4 0.9000"
check "a measure never counted" 1 "FAIL pclmul, whole run at chunk 8 (hex)" \
  "$at_budget" "pclmul chunk 8 3.3806"
check "a level that fell back" 1 \
  "FAIL vpclmul_avx2: this processor runs it, but under valgrind its level runs avx2_pclmul" \
  "$at_budget" "vpclmul_avx2 chunk 1 0.5000"
check "a level this processor cannot run" 0 \
  "not checked: 2 budgets of avx2_gfni, which this processor cannot run" \
  "$at_budget" "avx2_gfni chunk 1 0.5000" "avx2_gfni chunk 8 0.5000"
check "an engine the build lacks" 1 "FAIL avx9_future: no engine of that name in this build" \
  "$at_budget" "avx9_future chunk 1 0.5000"
check "nothing checked" 1 "instruction budgets: nothing checked" "avx2_gfni chunk 1 0.5000"

if ((failures)); then
  echo "$failures cases failed"
  exit 1
fi
echo "budget check: every case as expected"
