#!/usr/bin/env bash
# Measures kestrel_stereo's matching costs and left border rules on the four
# shared pairs at their label counts (Tsukuba N = 16, Venus N = 32, Teddy
# N = 64, Art N = 80) beside OpenCV's semi-global matching set up fairly
# (bench/sgbm_bench.cpp, MODE_HH, block 3). Never run by the tests.
#
# Per run: bad pixels (off by more than 1) over every evaluated pixel (Tsukuba,
# Venus and Teddy over their non-occluded pixels, Art over every pixel of
# known disparity) and without the first N - 1 columns, the mean error in
# pixels, the solver time ("total duration") and the peak memory (maximum
# resident set size). Then one summary line per configuration: the pairs'
# bad pixels (all / without the strip), their means over the four pairs and
# over Venus, Teddy and Art, the mean error, the summed time and the largest
# peak.
#
# Usage: bench/study_costs.sh [table | OPTIONS ...]
#   table     the configurations of the README's table (the default)
#   OPTIONS   one configuration per argument, as kestrel_stereo's options,
#             e.g. "--cost census --border clamp --smoothness-weight 4 --truncation 4"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$(cd "$root/../shared/stereo-pairs" && pwd)
build=$root/build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

source "$root/bench/pair_sums.sh"

bash "$root/scripts/setup.sh" >/dev/null
bash "$root/scripts/build.sh" "$build" -- kestrel_stereo sgbm_bench evaluate_map >/dev/null

# name N mask-file (or "-")
pairs=("tsukuba 16 nonocc.png" "venus 32 nonocc.png" "teddy 64 nonocc.png" "art 80 -")

configurations=("$@")
if [ ${#configurations[@]} -eq 0 ] || [ "${configurations[0]}" = table ]; then
  configurations=(
    "--smoothness-weight 2 --truncation 4"
    "--smoothness-weight 2 --truncation 4 --border clamp"
    "--smoothness-weight 2 --truncation 4 --border cap"
    "--cost intensity --smoothness-weight 2 --truncation 4 --border clamp"
    "--cost census --smoothness-weight 4 --truncation 4"
    "--cost census --smoothness-weight 4 --truncation 4 --border clamp"
    "--cost census --smoothness-weight 4 --truncation 4 --border cap"
    "--cost ad-census --smoothness-weight 0.1875 --truncation 4 --border clamp"
  )
fi

mask_options() {  # name mask -> --mask PATH, or nothing
  [ "$2" != "-" ] && echo "--mask $data/$1/$2"
  return 0
}

# run NAME N MASK [options]: one kestrel_stereo run; prints
# "bad badWithoutStrip meanError seconds peakMiB".
run() {
  local name=$1 n=$2 mask=$3
  shift 3
  local masking
  read -r -a masking <<<"$(mask_options "$name" "$mask")"
  /usr/bin/time -v -o "$out/time" "$build/apps/kestrel_stereo" --no-window \
    --left "$data/$name/imL.png" --right "$data/$name/imR.png" --output "$out/depth.png" \
    --disparities "$n" --disparity-output "$out/map.png" "$@" >"$out/log" 2>/dev/null
  local bad mean strip seconds peak
  read -r bad mean strip _ < <("$build/bench/evaluate_map" "$out/map.png" \
    "$data/$name/groundtruth.png" "$n" "${masking[@]}")
  seconds=$(awk '/^total duration:/ {print $3}' "$out/log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$out/time")
  echo "$bad $strip $mean $seconds $peak"
}

printf '%-8s %-72s %8s %8s %6s %8s %6s\n' pair run bad "no strip" "mean" "time (s)" MiB
summary=()
for configuration in "${configurations[@]}"; do
  read -r -a options <<<"$configuration"
  label=${configuration:-defaults}
  row="| $label |"
  sums="0 0 0 0 0 0 0"  # all, strip, all without Tsukuba, strip without Tsukuba, mean error, time, peak
  for entry in "${pairs[@]}"; do
    read -r name n mask <<<"$entry"
    read -r bad strip mean seconds peak < <(run "$name" "$n" "$mask" "${options[@]}")
    printf '%-8s %-72s %8s %8s %6s %8s %6s\n' "$name" "$label" "$bad" "$strip" "$mean" \
      "$seconds" "$peak"
    row+=" $bad / $strip |"
    sums=$(add_pair "$sums" "$name" "$bad" "$strip" "$mean" "$seconds" "$peak")
  done
  row+=$(sum_cells "$sums" "%.1f")
  summary+=("$row")
done

# OpenCV's semi-global matching, MODE_HH with block 3 (P1 = 8 x 3 x 9,
# P2 = 32 x 3 x 9): the median wall time of three runs; invalid pixels count
# as bad.
row="| OpenCV StereoSGBM (HH, block 3) |"
sums="0 0 0 0 0 0 0"
for entry in "${pairs[@]}"; do
  read -r name n mask <<<"$entry"
  read -r -a masking <<<"$(mask_options "$name" "$mask")"
  read -r _ _ seconds bad _ _ _ mean _ strip _ < <("$build/bench/sgbm_bench" \
    "$data/$name/imL.png" "$data/$name/imR.png" "$n" --ground-truth "$data/$name/groundtruth.png" \
    "${masking[@]}" --runs 3 --without-strip | awk '$1 == "HH" && $2 == 3')
  printf '%-8s %-72s %8s %8s %6s %8s %6s\n' "$name" "OpenCV StereoSGBM (HH, block 3)" "$bad" \
    "$strip" "$mean" "$seconds" ""
  row+=" $bad / $strip |"
  sums=$(add_pair "$sums" "$name" "$bad" "$strip" "$mean" "$seconds" 0)
done
row+=$(sum_cells "$sums" "%.2f")
summary+=("$row")

echo
echo "| run | Tsukuba (16) | Venus (32) | Teddy (64) | Art (80) | mean of 4 | mean of Venus, Teddy, Art | mean error | time (s) | peak MiB |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${summary[@]}"
echo "bad pixels: over all evaluated pixels / without the first N - 1 columns;" \
  "time: kestrel_stereo's solver time summed over the four pairs (SGBM: median wall times)"
