#!/usr/bin/env bash
# Builds the project with the sanitizers and runs the tests they watch.
#
# 1. AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/ (or
#    the first folder given): the unit tests of the core, of both solvers and of the API,
#    and both programs end to end on a 24 x 20 crop of the Tsukuba pair
#    (label "memcheck", which in this build runs the sanitized programs
#    directly instead of under valgrind).
# 2. ThreadSanitizer, in build-tsan/ (or the second folder given): the tests
#    that run the solvers' thread team on several threads (the team itself,
#    both solvers' node passes interleaved over threads, both solvers on a Tsukuba crop
#    with 1, 2, 3 and 5 threads against the reference path: the smallest crop
#    of the hierarchical comparisons, as the reference path it also runs is
#    slow under the sanitizer), runs stopped at every place they ask whether
#    to stop, the two views of the left-right check solved concurrently (and
#    stopped when one fails), and both programs on the crop. The accelerated
#    hierarchical pipeline is lock-free; a data
#    race need not show as a wrong bit on two cores, so it is looked for here.
#    Only the targets these tests need are built.
#
# The end-to-end tests of the program entry (command line, bad inputs,
# window) run in the ordinary build only: under the sanitizers they cost more
# build time than they add coverage, as the crop runs already take both
# programs through the entry.
#
# Any sanitizer report fails the run: a report ends the program at once with
# an exit status of its own (86 for AddressSanitizer and its leak checker, 87
# for UndefinedBehaviorSanitizer, 88 for ThreadSanitizer), which no test
# expects, and adds lines to standard error, which the end-to-end tests check.
# Usage: scripts/sanitize_check.sh [ASAN_BUILD_DIR] [TSAN_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-sanitize}
tsan_build=${2:-$root/build-tsan}

targets=(core_tests hierarchical_tests canonical_tests api_tests memcheck_tests kestrel_stereo
         gbp_stereo)
bash "$root/scripts/build.sh" "$build" -DSTEREO_SANITIZE=ON -- "${targets[@]}"
(
  export ASAN_OPTIONS="exitcode=86:detect_leaks=1:check_initialization_order=1"
  export LSAN_OPTIONS="exitcode=86:suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="exitcode=87:halt_on_error=1:print_stacktrace=1"
  cd "$build"
  ctest --output-on-failure --no-tests=error -j"$(nproc)" -E '_NOT_BUILT$'
)

bash "$root/scripts/build.sh" "$tsan_build" -DSTEREO_SANITIZE_THREAD=ON -- "${targets[@]}"
(
  export TSAN_OPTIONS="exitcode=88:halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
  # OpenCV's own thread pool (TBB, built without the sanitizer) is kept out:
  # its synchronisation is invisible to ThreadSanitizer, which would report
  # its workers' writes as races. The programs run OpenCV on one thread anyway.
  export OPENCV_FOR_THREADS_NUM=1
  cd "$tsan_build"
  ctest --output-on-failure --no-tests=error -j"$(nproc)" -E '_NOT_BUILT$' \
    -R 'ThreadTeam|StopAtEveryAsk|AcceleratedNodePassTest|CompactLevelTest|AcceleratedSolverWideCropTest.*teddy_N64_T10_|CanonicalNodePassTest|AcceleratedSolverCropTest.*/29x37At0_0|CanonicalSolver\.GivesTheSameEnergiesAndImageOnTheAcceleratedAndTheReferencePath|Occlusions\.(ReportTheLeftViews|AnObserverThatThrows)|StopRequest\..*Check|Memcheck'
)
