#!/usr/bin/env bash
# Sets up, builds and runs the tests.
#
#   scripts/test.sh          the whole suite (the README's test command, and
#                            CI's): the ordinary (Release) build in build/ and
#                            every test there (end to end, valgrind's memcheck
#                            and the package tests included), then the same
#                            suite built with the address and undefined-
#                            behaviour sanitizers and with the thread
#                            sanitizer (scripts/sanitize_check.sh).
#   scripts/test.sh --quick  the Release build and its tests but the end-to-end
#                            (label e2e), memcheck and package ones: the loop
#                            of a working day, a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
if [ "$quick" -eq 1 ]; then
  (cd "$root/build" && ctest --output-on-failure -j"$(nproc)" -LE 'e2e|memcheck|package')
else
  (cd "$root/build" && ctest --output-on-failure -j"$(nproc)")
  bash "$root/scripts/sanitize_check.sh" "$root/build-sanitize"
fi
