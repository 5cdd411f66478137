#!/usr/bin/env bash
# Sets up, builds and runs kestrel_stereo on the Tsukuba pair exactly as the
# program runs by default: from a working folder whose
# ../marrow/test/stereo-pairs/tsukuba/ holds the pair. The result is
# run/kestrel/tsukuba_res.bmp. Without a display the window is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pair=$(cd "$root/../shared/stereo-pairs/tsukuba" && pwd)

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"

mkdir -p "$root/run/marrow/test/stereo-pairs" "$root/run/kestrel"
ln -sfn "$pair" "$root/run/marrow/test/stereo-pairs/tsukuba"
cd "$root/run/kestrel"
"$root/build/apps/kestrel_stereo" "$@"
echo "saved $root/run/kestrel/tsukuba_res.bmp"
