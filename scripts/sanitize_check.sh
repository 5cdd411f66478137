#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ (or the folder given) and runs the test suite there: the
# unit tests, and both programs end to end on small images and on a 24 x 20
# crop of the Tsukuba pair (label "memcheck", which in this build runs the
# sanitized programs directly instead of under valgrind).
#
# Left out, as too slow under the sanitizers and covered by the ordinary
# build: the run of kestrel_stereo on the full Tsukuba pair and the runs of
# gbp_stereo's reference path on a 40 x 30 crop.
#
# Any sanitizer report fails the run: a report ends the program at once with
# an exit status of its own (86 for AddressSanitizer and its leak checker, 87
# for UndefinedBehaviorSanitizer), which no test expects, and adds lines to
# standard error, which the end-to-end tests check.
# Usage: scripts/sanitize_check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-sanitize}

bash "$root/scripts/build.sh" "$build" -DSTEREO_SANITIZE=ON

export ASAN_OPTIONS="exitcode=86:detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="exitcode=86:suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="exitcode=87:halt_on_error=1:print_stacktrace=1"

slow_tests='^KestrelStereo\.RunsEveryLevelOnTsukuba|^GbpStereoOnACrop\.'
cd "$build"
ctest --output-on-failure -j"$(nproc)" -E "$slow_tests"
