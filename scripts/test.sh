#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the ordinary (Release) build
# in build/, valgrind's memcheck included, then the same suite built with
# the address and undefined-behaviour sanitizers in build-sanitize/
# (scripts/sanitize_check.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")
bash "$root/scripts/sanitize_check.sh" "$root/build-sanitize"
