#!/usr/bin/env bash
# Measures kestrel_stereo's settings on the shared real pairs (Venus N = 32,
# Teddy N = 64, Art N = 80): bad pixels against the ground truth (Venus and
# Teddy over their non-occluded pixels, Art over every pixel of known
# disparity), the final energy, the solver time ("total duration") and the
# peak memory (maximum resident set size). Never run by the tests.
#
#   bench/study_settings.sh schedules    candidate schedules (rules below)
#   bench/study_settings.sh smoothness   W in {1, 2, 4} x T in {4, 10, 20}
#
# The schedule rules, for N disparities (level 0 first):
#   linear     n_l = 4 + round((N - 4) * l / 4)
#   doubling   n_l = min(4 * 2^l, N) for l < 4, n4 = N
#   slow       4, 6, 8, 12, N  (each capped at N)
#   wide       8, 12, 16, 24, N (each capped at N)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
study=${1:?usage: bench/study_settings.sh schedules|smoothness}
data=$(cd "$root/../shared/stereo-pairs" && pwd)
build=$root/build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" -- kestrel_stereo >/dev/null

# name N mask-file (or "-")
pairs=("venus 32 nonocc.png" "teddy 64 nonocc.png" "art 80 -")

schedule() {  # rule N -> "n0,n1,n2,n3,n4"
  awk -v rule="$1" -v n="$2" 'BEGIN {
    split("4 6 8 12", slow, " "); split("8 12 16 24", wide, " ");
    for (l = 0; l < 5; ++l) {
      if (rule == "linear") v = 4 + int((n - 4) * l / 4 + 0.5);
      else if (rule == "doubling") v = (l < 4) ? 4 * 2 ^ l : n;
      else if (rule == "slow") v = (l < 4) ? slow[l + 1] : n;
      else v = (l < 4) ? wide[l + 1] : n;
      if (v > n) v = n;
      printf "%s%d", (l ? "," : ""), v;
    }
  }'
}

# measure NAME N MASK [options]: one run; prints "bad energy seconds peakMiB".
measure() {
  local name=$1 n=$2 mask=$3
  shift 3
  local truth=(--ground-truth "$data/$name/groundtruth.png")
  [ "$mask" != "-" ] && truth+=(--mask "$data/$name/$mask")
  /usr/bin/time -v -o "$out/time" "$build/apps/kestrel_stereo" --no-window \
    --left "$data/$name/imL.png" --right "$data/$name/imR.png" --output "$out/depth.png" \
    --disparities "$n" "${truth[@]}" "$@" >"$out/log" 2>/dev/null
  local bad energy seconds peak
  bad=$(awk '/^bad pixels:/ {print $3}' "$out/log")
  energy=$(awk '/energy: / {e = $NF} END {print e}' "$out/log")
  seconds=$(awk '/^total duration:/ {print $3}' "$out/log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$out/time")
  echo "$bad $energy $seconds $peak"
}

case "$study" in
  schedules)
    printf '%-8s %-10s %-16s %10s %12s %10s %9s\n' pair rule schedule "bad" energy "time (s)" \
      "peak MiB"
    for rule in linear doubling slow wide; do
      for entry in "${pairs[@]}"; do
        read -r name n mask <<<"$entry"
        counts=$(schedule "$rule" "$n")
        read -r bad energy seconds peak < <(measure "$name" "$n" "$mask" --candidates "$counts")
        printf '%-8s %-10s %-16s %10s %12s %10s %9s\n' "$name" "$rule" "$counts" "$bad" \
          "$energy" "$seconds" "$peak"
      done
    done
    ;;
  smoothness)
    printf '%-8s %4s %4s %10s %12s %10s\n' pair W T "bad" energy "time (s)"
    for w in 1 2 4; do
      for t in 4 10 20; do
        for entry in "${pairs[@]}"; do
          read -r name n mask <<<"$entry"
          read -r bad energy seconds _ < <(measure "$name" "$n" "$mask" \
            --smoothness-weight "$w" --truncation "$t")
          printf '%-8s %4s %4s %10s %12s %10s\n' "$name" "$w" "$t" "$bad" "$energy" "$seconds"
        done
      done
    done
    ;;
  *)
    echo "usage: bench/study_settings.sh schedules|smoothness" >&2
    exit 2
    ;;
esac
