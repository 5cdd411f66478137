#!/usr/bin/env bash
# Benchmark on the shared real pairs at their label counts (Venus N = 32,
# Teddy N = 64, Art N = 80), default options otherwise. Never run by the
# tests.
#
#   accuracy   both programs (at the default energy, and at W = 2, T = 4) and
#              OpenCV's semi-global matching (fair set-up,
#              bench/sgbm_bench.cpp) on the three pairs: bad pixels against
#              the ground truth (Venus and Teddy over their non-occluded
#              pixels, Art over every pixel of known disparity), solver or
#              wall time, peak memory. gbp_stereo holds N x N messages per
#              edge: about 17 GiB for Art, so that row needs such a machine.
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
#
# Usage: bench/real_pairs_bench.sh [accuracy|teddy|venus-crop|canonical-profile ...]
#        (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$(cd "$root/../shared/stereo-pairs" && pwd)
build=$root/build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(accuracy teddy venus-crop canonical-profile)

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" >/dev/null

# name N mask-file (or "-")
pairs=("venus 32 nonocc.png" "teddy 64 nonocc.png" "art 80 -")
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
      printf '%-8s %-34s %11s %10s %9s\n' pair run "bad pixels" "time (s)" "peak MiB"
      for entry in "${pairs[@]}"; do
        read -r name n mask <<<"$entry"
        read -r -a truth <<<"$(truth_of "$name" "$mask")"
        for program in kestrel_stereo gbp_stereo; do
          # The defaults (the system's energy), then the settings the README
          # recommends for real pairs.
          for settings in "" "--smoothness-weight 2 --truncation 4"; do
            read -r -a energy <<<"$settings"
            read -r seconds peak bad < <(measure "$program" "$build/apps/$program" \
              "$data/$name/imL.png" "$data/$name/imR.png" --disparities "$n" "${truth[@]}" \
              "${energy[@]}")
            label=$program
            [ -n "$settings" ] && label="$program, W = 2, T = 4"
            printf '%-8s %-34s %11s %10s %9s\n' "$name" "$label" "$bad" "$seconds" "$peak"
          done
        done
        while read -r mode block seconds bad _; do
          printf '%-8s %-34s %11s %10s %9s\n' "$name" "OpenCV StereoSGBM ($mode, block $block)" \
            "$bad" "$seconds" ""
        done < <("$build/bench/sgbm_bench" "$data/$name/imL.png" "$data/$name/imR.png" "$n" \
          "${truth[@]}" --runs 3)
      done
      echo "time: the program's solver time (\"total duration\", gbp_stereo's \"duration\");" \
        "SGBM: median wall time of 3 in-process runs; peak MiB: max resident set size"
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
    *)
      echo "usage: bench/real_pairs_bench.sh [accuracy|teddy|venus-crop|canonical-profile ...]" >&2
      exit 2
      ;;
  esac
done
