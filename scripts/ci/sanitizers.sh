#!/usr/bin/env bash
# A second build, with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and every test run under it. Any report fails the stage: the build stops at
# the first finding (no recovery) and the options below make it end the
# process. The fuzz stage builds its targets in the same build (see
# build_dir in lib.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage sanitizers

ensure_packages cmake clang-14 libclang-rt-14-dev libgtest-dev libarchive-zip-perl

build_dir=$(build_dir sanitized)
configure_build sanitized
cmake --build "$build_dir" --parallel "$(nproc)"
lap "build:"

# halt_on_error: stop at the first report; abort_on_error off so the child
# exits with a plain failure status that CTest sees (and no core file);
# detect_leaks: a leak is a finding too; allocator_may_return_null: an
# allocation too large for the heap comes back empty, as from the system, so
# the tool's own out-of-memory path runs. print_stacktrace gives UBSan's
# reports a trace like ASan's.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=0:print_stacktrace=1
# Each test case is a process of its own: as many at a time as there are cores.
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
lap "tests:"
# What the engine tests covered: the engines this processor cannot run were not.
"$build_dir/crc32_engine_probe" --summary
