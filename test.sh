#!/usr/bin/env bash
# Installs what is missing, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test through CTest, runs the end-to-end suites and
# the concurrency tests once more under ThreadSanitizer, then builds the fuzz targets with
# clang and runs each for a bounded time on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=${AGENT_JOBS:-$(nproc)}  # AGENT_JOBS lowers it when several builds share the machine

tools/install-deps test

source tools/quiet.sh

# A runtime error of the sanitizer builds, in a test or in a host it started, comes with
# its stack: a rare one found by CI can then be read off its log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_ctest() {
  local dir=$1
  shift  # the rest: more ctest arguments
  local rc=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@" >"$log" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" || true
  else
    grep -E 'tests passed|tests failed' "$log"
  fi
  return $rc
}

run_quiet cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAGENT_SANITIZE=ON -DAGENT_WERROR=ON
run_quiet cmake --build build/debug -j "$jobs"
status=0
run_ctest build/debug || status=1

# The end-to-end suites and the concurrency tests once more under ThreadSanitizer, which
# cannot share a build with AddressSanitizer: only their own targets are built in that tree.
# CTest gives every test, and every host it starts, the tree's suppressions of the C
# library's false positives (cmake/tsan_environment.cmake, tests/tsan.supp). Left out: the
# schedule reference comparisons, which run one thread, and the load test that repeats the
# burst of the one before it only to measure the host's memory (AddressSanitizer's run does
# that), which takes more than two minutes here and runs alone.
run_quiet cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAGENT_TSAN=ON -DAGENT_WERROR=ON
run_quiet cmake --build build/tsan -j "$jobs" --target core_zul_tsan_tests tasks_tsan_tests events_tsan_tests \
  policy_appliers_tsan_tests common_tsan_tests policy_component_tsan_tests \
  e2e_tests e2e_load_tests e2e_jobs_tests e2e_remote_launch_tests e2e_sync_tests
echo "thread sanitizer:"
run_ctest build/tsan -R '^tsan\.' || status=1
run_ctest build/tsan/tests -E '^(schedule_reference_|CallLoad\.AfterABurstTheHostIsAsBigAsAfterItsWarmUp$)' || status=1

run_quiet env CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGENT_FUZZ=ON -DAGENT_WERROR=ON
run_quiet cmake --build build/fuzz -j "$jobs"
echo "fuzz targets:"
run_ctest build/fuzz || status=1

exit $status
