#!/usr/bin/env bash
# Benchmark on the shared real pairs at their label counts (Tsukuba N = 16,
# Venus N = 32, Teddy N = 64, Art N = 80). Never run by the tests.
#
#   accuracy   the ablation of kestrel_stereo's features on the four pairs,
#              each added to the row above it: the default energy; W = 2,
#              T = 4; the ad-census cost (with its own W); the clamp border;
#              edge weights; keep-best; the left-right check with fill;
#              sub-pixel disparities; then --preset real, the features that
#              lowered the bad pixels. Beside it
#              OpenCV's semi-global matching set up fairly
#              (bench/sgbm_bench.cpp, MODE_HH, block 3, its invalid pixels
#              counted as bad). Per run: bad pixels (off by more than 1)
#              over every evaluated pixel (Tsukuba, Venus and Teddy over
#              their non-occluded pixels, Art over every pixel of known
#              disparity) and without the first N - 1 columns, the mean
#              error in pixels, the time of the solve (the programs'
#              "duration", the whole library call; SGBM's median of 3
#              in-process runs) and the peak memory (maximum resident set
#              size). Then the table, one row per run: the pairs' bad pixels
#              (all / without the strip), their means over Venus, Teddy and
#              Art and over all four, the mean error, the summed time and the
#              largest peak; and the preset's time on Teddy against the
#              default energy's.
#   teddy      kestrel_stereo on Teddy at N = 64, accelerated path against
#              the reference path (about 14 GiB): solver times and their
#              ratio, peak memory, and whether the image and every console
#              line but the durations are identical.
#   venus-crop gbp_stereo on a 64 x 48 crop of Venus at N = 32, accelerated
#              against reference path: times and identical bits.
#   canonical-profile
#              gbp_stereo (accelerated path) on Venus and Teddy at their
#              label counts, default energy: solver time, peak memory and the
#              time of the node passes, the edge passes and the rest
#              (bench/canonical_profile); with CANONICAL_ART=1 also Art
#              (about 17 GiB).
#   hierarchical-profile
#              kestrel_stereo at W = 2, T = 4 on each pair and on a
#              KITTI-sized one (Teddy scaled to 1241 x 376, N = 160): solver
#              time, peak memory and the time of every level and of its node
#              and edge passes (bench/hierarchical_profile), accelerated path;
#              with PROFILE_REFERENCE=1 also the reference path of the three
#              Middlebury pairs (minutes and gigabytes each).
#
# Usage: bench/real_pairs_bench.sh [accuracy|teddy|venus-crop|canonical-profile
#                                   |hierarchical-profile ...]  (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$(cd "$root/../shared/stereo-pairs" && pwd)
build=$root/build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(accuracy teddy venus-crop canonical-profile hierarchical-profile)

source "$root/bench/pair_sums.sh"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" >/dev/null

# name N mask-file (or "-")
pairs=("tsukuba 16 nonocc.png" "venus 32 nonocc.png" "teddy 64 nonocc.png" "art 80 -")
truth_of() {  # name mask -> the ground-truth options
  local options=(--ground-truth "$data/$1/groundtruth.png")
  [ "$2" != "-" ] && options+=(--mask "$data/$1/$2")
  echo "${options[@]}"
}

# measure TAG PROGRAM LEFT RIGHT [options]: one run, keeps $out/TAG.{log,png};
# prints "solver_seconds peak_mib bad" (solver time: the "total duration" the
# program prints, else its "duration").
measure() {
  local tag=$1 program=$2 left=$3 right=$4
  shift 4
  /usr/bin/time -v -o "$out/$tag.time" "$program" --no-window --left "$left" --right "$right" \
    --output "$out/$tag.png" "$@" >"$out/$tag.log" 2>/dev/null
  local seconds peak bad
  seconds=$(awk '/^total duration:/ {t = $3} /^duration:/ && t == "" {d = $2}
                 END {sub(/s$/, "", d); print (t != "" ? t : d)}' "$out/$tag.log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$out/$tag.time")
  bad=$(awk '/^bad pixels:/ {print $3}' "$out/$tag.log")
  echo "$seconds $peak ${bad:--}"
}
strip_durations() { sed -E 's/duration: [0-9.e+-]+ ?m?s//g' "$1"; }
same_run() {  # TAG_A TAG_B -> "identical" or what differs
  local image console
  cmp -s "$out/$1.png" "$out/$2.png" && image=identical || image=DIFFERENT
  diff -q <(strip_durations "$out/$1.log") <(strip_durations "$out/$2.log") >/dev/null &&
    console=identical || console=DIFFERENT
  echo "image $image, console lines $console"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "1/%.1f", a / b}'; }

for part in "${parts[@]}"; do
  case "$part" in
    accuracy)
      # label|options: each row adds one feature to the row above, with the
      # preset's values; the last row is the preset, the features that
      # lowered the bad pixels.
      energy="--smoothness-weight 0.1875 --truncation 4 --cost ad-census --census-window 9,7"
      edges="--border clamp --edge-weights --edge-factor 0.5"
      runs=(
        "defaults|"
        "W = 2, T = 4|--smoothness-weight 2 --truncation 4"
        "+ ad-census 9x7, W = 0.1875|$energy"
        "+ border clamp|$energy --border clamp"
        "+ edge weights, F = 0.5|$energy $edges"
        "+ keep-best|$energy $edges --keep-best"
        "+ occlusions fill|$energy $edges --keep-best --occlusions fill"
        "+ subpixel|$energy $edges --keep-best --occlusions fill --subpixel"
        "--preset real|--preset real"
      )
      printf '%-8s %-28s %8s %8s %6s %8s %6s\n' pair run bad "no strip" mean "time (s)" MiB
      table=()
      declare -A teddy_seconds
      for run_entry in "${runs[@]}"; do
        label=${run_entry%%|*}
        read -r -a settings <<<"${run_entry#*|}"
        row="| $label |"
        sums="0 0 0 0 0 0 0"  # all, strip, all without Tsukuba, strip without Tsukuba, error, time, peak
        for entry in "${pairs[@]}"; do
          read -r name n mask <<<"$entry"
          masking=()
          [ "$mask" != "-" ] && masking=(--mask "$data/$name/$mask")
          /usr/bin/time -v -o "$out/time" "$build/apps/kestrel_stereo" --no-window \
            --left "$data/$name/imL.png" --right "$data/$name/imR.png" --output "$out/depth.png" \
            --disparities "$n" --disparity-output "$out/map.pfm" "${settings[@]}" \
            >"$out/log" 2>/dev/null
          read -r bad mean strip _ < <("$build/bench/evaluate_map" "$out/map.pfm" \
            "$data/$name/groundtruth.png" "$n" "${masking[@]}")
          seconds=$(awk '/^duration:/ {d = $2} END {sub(/s$/, "", d); print d}' "$out/log")
          peak=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$out/time")
          [ "$name" = teddy ] && teddy_seconds[$label]=$seconds
          printf '%-8s %-28s %8s %8s %6s %8.2f %6s\n' "$name" "$label" "$bad" "$strip" "$mean" \
            "$seconds" "$peak"
          row+=" $bad / $strip |"
          sums=$(add_pair "$sums" "$name" "$bad" "$strip" "$mean" "$seconds" "$peak")
        done
        row+=$(sum_cells "$sums" "%.1f")
        table+=("$row")
      done
      # SGBM, set up fairly, on the same pairs: MODE_HH with block 3, its
      # best setting on these pairs (bench/study_costs.sh).
      row="| OpenCV StereoSGBM (HH, block 3) |"
      sums="0 0 0 0 0 0 0"
      for entry in "${pairs[@]}"; do
        read -r name n mask <<<"$entry"
        masking=()
        [ "$mask" != "-" ] && masking=(--mask "$data/$name/$mask")
        /usr/bin/time -v -o "$out/time" "$build/bench/sgbm_bench" "$data/$name/imL.png" \
          "$data/$name/imR.png" "$n" --ground-truth "$data/$name/groundtruth.png" \
          "${masking[@]}" --runs 3 --without-strip >"$out/sgbm" 2>/dev/null
        read -r _ _ seconds bad _ _ _ mean _ strip _ < <(awk '$1 == "HH" && $2 == 3' "$out/sgbm")
        peak=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$out/time")
        printf '%-8s %-28s %8s %8s %6s %8.3f %6s\n' "$name" "SGBM (HH, block 3)" "$bad" \
          "$strip" "$mean" "$seconds" "$peak"
        row+=" $bad / $strip |"
        sums=$(add_pair "$sums" "$name" "$bad" "$strip" "$mean" "$seconds" "$peak")
      done
      row+=$(sum_cells "$sums" "%.2f")
      table+=("$row")
      echo
      echo "| run | Tsukuba (16) | Venus (32) | Teddy (64) | Art (80) | mean of 4 | mean of Venus, Teddy, Art | mean error | time (s) | peak MiB |"
      echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
      printf '%s\n' "${table[@]}"
      echo "bad pixels: over all evaluated pixels / without the first N - 1 columns; time: the" \
        "solve's duration summed over the four pairs (SGBM: median of 3 in-process runs," \
        "summed); peak MiB: the largest maximum resident set size"
      awk -v p="${teddy_seconds[--preset real]}" -v d="${teddy_seconds[defaults]}" \
        'BEGIN { printf "Teddy (N = 64): --preset real %.2f s, the default energy %.2f s: %.2f x\n",
                 p, d, p / d }'
      ;;
    teddy)
      read -r -a truth <<<"$(truth_of teddy nonocc.png)"
      args=("$data/teddy/imL.png" "$data/teddy/imR.png" --disparities 64 "${truth[@]}")
      read -r a_seconds a_peak a_bad < <(measure accelerated "$build/apps/kestrel_stereo" "${args[@]}")
      read -r r_seconds r_peak _ < <(measure reference "$build/apps/kestrel_stereo" "${args[@]}" \
        --reference)
      printf '%-36s %10s %9s %8s %11s\n' "kestrel_stereo, Teddy, N = 64" "solver (s)" "peak MiB" \
        ratio "bad pixels"
      printf '%-36s %10s %9s %8s %11s\n' "accelerated" "$a_seconds" "$a_peak" \
        "$(ratio "$r_seconds" "$a_seconds")" "$a_bad"
      printf '%-36s %10s %9s %8s\n' "--reference" "$r_seconds" "$r_peak" 1
      echo "kestrel_stereo Teddy N = 64: $(same_run accelerated reference)"
      ;;
    venus-crop)
      "$build/bench/crop_pair" "$data/venus/imL.png" "$data/venus/imR.png" 30 330 64 48 \
        "$out/cropL.png" "$out/cropR.png"
      read -r a_seconds a_peak _ < <(measure gcrop "$build/apps/gbp_stereo" "$out/cropL.png" \
        "$out/cropR.png" --disparities 32)
      read -r r_seconds r_peak _ < <(measure gcropref "$build/apps/gbp_stereo" "$out/cropL.png" \
        "$out/cropR.png" --disparities 32 --reference)
      echo "gbp_stereo, Venus crop 64x48 at (30, 330), N = 32: accelerated $a_seconds s," \
        "reference $r_seconds s ($(ratio "$r_seconds" "$a_seconds")); $(same_run gcrop gcropref)"
      ;;
    canonical-profile)
      for entry in "${pairs[@]}"; do
        read -r name n _ <<<"$entry"
        [ "$name" = art ] && [ "${CANONICAL_ART:-0}" != 1 ] && continue
        echo "gbp_stereo (accelerated), $name, N = $n, per pass:"
        "$build/bench/canonical_profile" --left "$data/$name/imL.png" \
          --right "$data/$name/imR.png" --disparities "$n" --output "$out/cprofile.png" |
          sed 's/^/  /'
      done
      ;;
    hierarchical-profile)
      "$build/bench/resize_pair" "$data/teddy/imL.png" "$data/teddy/imR.png" 1241 376 \
        "$out/kittiL.png" "$out/kittiR.png"
      profiled=("${pairs[@]}" "kitti 160 -")
      for entry in "${profiled[@]}"; do
        read -r name n _ <<<"$entry"
        images=(--left "$data/$name/imL.png" --right "$data/$name/imR.png")
        [ "$name" = kitti ] && images=(--left "$out/kittiL.png" --right "$out/kittiR.png")
        paths=("")
        [ "${PROFILE_REFERENCE:-0}" = 1 ] && [ "$name" != kitti ] && paths+=(--reference)
        for flags in "${paths[@]}"; do
          echo "kestrel_stereo ${flags:-(accelerated)}, $name, N = $n, W = 2, T = 4:"
          # shellcheck disable=SC2086  # flags is one option or none
          "$build/bench/hierarchical_profile" "${images[@]}" --disparities "$n" --smoothness-weight 2 \
            --truncation 4 --output "$out/profile.png" $flags | sed 's/^/  /'
        done
      done
      ;;
    *)
      echo "usage: bench/real_pairs_bench.sh" \
        "[accuracy|teddy|venus-crop|canonical-profile|hierarchical-profile ...]" >&2
      exit 2
      ;;
  esac
done
