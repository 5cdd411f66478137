#!/usr/bin/env bash
# Configures and builds the project (Release) into build/ or the folder given.
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake arguments...] [-- TARGET...]
# Without targets everything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  cmake_args+=("$1")
  shift
done
[ $# -gt 0 ] && shift  # the "--"
target_args=()
for target in "$@"; do target_args+=(--target "$target"); done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" >/dev/null
# The build's own status decides (pipefail), whatever the filter keeps.
status=0
cmake --build "$build" -j"$(nproc)" "${target_args[@]}" -- --no-print-directory 2>&1 |
  { grep -vE '^\[ *[0-9]+%\]|^Consolidate compiler generated dependencies' || true; } ||
  status=$?
test "$status" -eq 0
