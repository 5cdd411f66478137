#!/usr/bin/env bash
# Benchmark of both programs on the Tsukuba pair: median wall time of the
# accelerated and of the reference path, for kestrel_stereo
# also the median solver time ("total duration") of both, their ratio, peak
# memory, the bad-pixel rate against the ground truth (non-occluded pixels,
# the programs' own --ground-truth report), and OpenCV's semi-global matching
# for comparison, set up fairly: the penalties OpenCV's documentation
# recommends, both modes, block sizes 3 and 5, its invalid pixels counted as
# bad (bench/sgbm_bench.cpp). The reference path of
# gbp_stereo takes far too long on the whole pair and runs on a crop (with
# the accelerated path on the same crop). For gbp_stereo it also prints, per
# path, the solver time, peak memory and the time of its node passes, edge
# passes and the rest (bench/canonical_profile); for kestrel_stereo, per path,
# the solver time and peak memory and the time of each level and its node and
# edge passes (bench/hierarchical_profile).
#
# Usage: bench/run_bench.sh [RUNS]     (default 3 runs per figure)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
pair=$(cd "$root/../shared/stereo-pairs/tsukuba" && pwd)
build=$root/build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"

crop_args=(96 80 64 48)  # x y width height of the gbp_stereo reference crop
"$build/bench/crop_pair" "$pair/imL.png" "$pair/imR.png" "${crop_args[@]}" \
  "$out/cropL.png" "$out/cropR.png"

# run NAME PROGRAM LEFT RIGHT [extra options]: runs the program $runs times,
# prints "median_wall_s peak_rss_mib median_solver_s" (the solver time is the
# "total duration" the program prints, "-" when it prints none) and keeps the
# last image and log.
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]; else print "-"}'; }
run() {
  local name=$1 program=$2 left=$3 right=$4
  shift 4
  local walls=() solvers=() rss=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v -o "$out/$name.time" "$program" --no-window --left "$left" --right "$right" \
      --output "$out/$name.png" "$@" >"$out/$name.log" 2>/dev/null
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
                for (k = 1; k <= n; k++) s = s * 60 + t[k]; print s}' "$out/$name.time")")
    solvers+=("$(awk '/^total duration:/ {print $3}' "$out/$name.log")")
    local r
    r=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$out/$name.time")
    ((r > rss)) && rss=$r
  done
  echo "$(printf '%s\n' "${walls[@]}" | median) $rss $(printf '%s\n' "${solvers[@]}" | grep . | median)"
}

truth=(--ground-truth "$pair/groundtruth.png" --mask "$pair/nonocc.png")
badpixels() { awk '/^bad pixels:/ {print $3}' "$out/$1.log"; }

printf '%-34s %10s %10s %10s %9s %11s\n' "run" "wall (s)" "solver (s)" "ratio" "peak MiB" \
  "bad pixels"
row() {  # label median rss ratio bad [solver]
  local label=$1 median=$2 rss=$3 ratio=$4 bad=$5 solver=${6:--}
  printf '%-34s %10s %10s %10s %9s %11s\n' "$label" "$median" "$solver" "$ratio" "$rss" "$bad"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "1/%.1f", a / b}'; }

# The two paths of kestrel_stereo run alternately, so that a change in the
# machine's load between them does not tilt the ratio.
k_accel_walls=() k_ref_walls=() k_accel_solvers=() k_ref_solvers=() k_accel_rss=0 k_ref_rss=0
for ((round = 0; round < runs; round++)); do
  read -r w r s < <(runs=1 run kaccel "$build/apps/kestrel_stereo" "$pair/imL.png" "$pair/imR.png" \
    "${truth[@]}")
  k_accel_walls+=("$w") k_accel_solvers+=("$s")
  ((r > k_accel_rss)) && k_accel_rss=$r
  read -r w r s < <(runs=1 run kref "$build/apps/kestrel_stereo" "$pair/imL.png" "$pair/imR.png" \
    "${truth[@]}" --reference)
  k_ref_walls+=("$w") k_ref_solvers+=("$s")
  ((r > k_ref_rss)) && k_ref_rss=$r
done
k_accel=$(printf '%s\n' "${k_accel_walls[@]}" | median)
k_ref=$(printf '%s\n' "${k_ref_walls[@]}" | median)
k_accel_solver=$(printf '%s\n' "${k_accel_solvers[@]}" | median)
k_ref_solver=$(printf '%s\n' "${k_ref_solvers[@]}" | median)
k_bad=$(badpixels kaccel)
cmp -s "$out/kaccel.png" "$out/kref.png" && k_same=identical || k_same=DIFFERENT
strip_durations() { sed -E 's/duration: [0-9.e+-]+ ?m?s//g' "$1"; }
diff -q <(strip_durations "$out/kaccel.log") <(strip_durations "$out/kref.log") >/dev/null &&
  k_console=identical || k_console=DIFFERENT
row "kestrel_stereo, Tsukuba" "$k_accel" "$k_accel_rss" \
  "$(ratio "$k_ref_solver" "$k_accel_solver")" "$k_bad" "$k_accel_solver"
row "kestrel_stereo --reference" "$k_ref" "$k_ref_rss" "1" "($k_same)" "$k_ref_solver"
echo "kestrel_stereo: image $k_same, console lines other than durations $k_console;" \
  "wall-time ratio $(ratio "$k_ref" "$k_accel")"

# Where kestrel_stereo's solver time and memory go, per level and pass, on
# each path (bench/hierarchical_profile, one run each, the paths in turn).
for flags in "" "--reference"; do
  echo "kestrel_stereo ${flags:-(accelerated)}, Tsukuba, per level:"
  # shellcheck disable=SC2086  # flags is one option or none
  "$build/bench/hierarchical_profile" --left "$pair/imL.png" --right "$pair/imR.png" \
    --output "$out/profile.png" $flags | sed 's/^/  /'
done

read -r g_accel g_accel_rss _ < <(run gaccel "$build/apps/gbp_stereo" "$pair/imL.png" "$pair/imR.png" \
  "${truth[@]}")
g_bad=$(badpixels gaccel)
row "gbp_stereo, Tsukuba" "$g_accel" "$g_accel_rss" "" "$g_bad"
read -r c_accel c_accel_rss _ < <(run caccel "$build/apps/gbp_stereo" "$out/cropL.png" "$out/cropR.png")
read -r c_ref c_ref_rss _ < <(run cref "$build/apps/gbp_stereo" "$out/cropL.png" "$out/cropR.png" --reference)
cmp -s "$out/caccel.png" "$out/cref.png" && c_same=identical || c_same=DIFFERENT
row "gbp_stereo, crop ${crop_args[2]}x${crop_args[3]}" "$c_accel" "$c_accel_rss" \
  "$(ratio "$c_ref" "$c_accel")" ""
row "gbp_stereo --reference, crop" "$c_ref" "$c_ref_rss" "1" "($c_same)"

# Where gbp_stereo's solver time and memory go, per pass: the accelerated
# path on the pair, then both paths on the crop (one run each, in turn).
profile_canonical() {  # label left right [flags]
  local label=$1 left=$2 right=$3
  shift 3
  echo "gbp_stereo $label, per pass:"
  "$build/bench/canonical_profile" --left "$left" --right "$right" --output "$out/cprofile.png" \
    "$@" | sed 's/^/  /'
}
profile_canonical "(accelerated), Tsukuba" "$pair/imL.png" "$pair/imR.png"
profile_canonical "(accelerated), crop" "$out/cropL.png" "$out/cropR.png"
profile_canonical "--reference, crop" "$out/cropL.png" "$out/cropR.png" --reference

if [ -x "$build/bench/sgbm_bench" ]; then
  while read -r mode block seconds bad _; do
    row "OpenCV StereoSGBM ($mode, block $block)" "$seconds" "" "" "$bad"
  done < <("$build/bench/sgbm_bench" "$pair/imL.png" "$pair/imR.png" 16 "${truth[@]}" --runs 5)
fi
echo "wall: median of $runs runs (SGBM: median of 5, in-process); solver: median \"total duration\";" \
  "ratio: solver time for kestrel_stereo, wall time for gbp_stereo; peak MiB: max resident set size"
