#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ (or the folder given) and runs there the unit tests of the
# core, of both solvers and of the API's accuracy functions, and both
# programs end to end on a 24 x 20 crop of the Tsukuba pair (label
# "memcheck", which in this build runs the sanitized programs directly
# instead of under valgrind).
#
# The end-to-end tests of the program entry (command line, bad inputs,
# window) run in the ordinary build only: under the sanitizers they cost more
# build time than they add coverage, as the crop runs already take both
# programs through the entry.
#
# Any sanitizer report fails the run: a report ends the program at once with
# an exit status of its own (86 for AddressSanitizer and its leak checker, 87
# for UndefinedBehaviorSanitizer), which no test expects, and adds lines to
# standard error, which the end-to-end tests check.
# Usage: scripts/sanitize_check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-sanitize}

targets=(core_tests hierarchical_tests canonical_tests api_tests memcheck_tests kestrel_stereo
         gbp_stereo)
bash "$root/scripts/build.sh" "$build" -DSTEREO_SANITIZE=ON -- "${targets[@]}"

export ASAN_OPTIONS="exitcode=86:detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="exitcode=86:suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="exitcode=87:halt_on_error=1:print_stacktrace=1"

cd "$build"
ctest --output-on-failure -j"$(nproc)" -E '_NOT_BUILT$' 
