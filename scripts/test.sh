#!/usr/bin/env bash
# Installs what the tests need, builds tailseek and runs the whole test suite:
# each stage below is a script of its own and can be run alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ci/docs.sh
bash scripts/ci/linux.sh
bash scripts/ci/sanitizers.sh
bash scripts/ci/tidy.sh
bash scripts/ci/fuzz.sh
bash scripts/ci/windows.sh
bash scripts/ci/package.sh
bash scripts/ci/fresh_debian.sh
