# The running sums of a row of the benchmarks' tables over the four shared
# pairs (sourced by bench/study_costs.sh and bench/real_pairs_bench.sh).
#
#   sums=$(add_pair "$sums" NAME BAD STRIP MEAN SECONDS PEAK)
# adds one pair's figures (BAD and STRIP as printed, "12.34%") to sums, "0 0 0
# 0 0 0 0" to start: bad pixels over all evaluated pixels and without the
# strip, both again without Tsukuba, the mean error, the time, the largest
# peak (0 when unknown).
#
#   row+=$(sum_cells "$sums" TIME_FORMAT)
# the row's cells from the sums of the four pairs: " A / S | A3 / S3 | E | T |
# P |" (means over the four and over Venus, Teddy and Art, mean error, summed
# time in TIME_FORMAT, largest peak or nothing).

add_pair() {
  awk -v s="$1" -v name="$2" -v b="${3%\%}" -v t="${4%\%}" -v m="$5" -v sec="$6" -v p="$7" \
    'BEGIN {
      split(s, v, " ");
      v[1] += b; v[2] += t; if (name != "tsukuba") { v[3] += b; v[4] += t }
      v[5] += m; v[6] += sec; if (p > v[7]) v[7] = p;
      printf "%s %s %s %s %s %s %s", v[1], v[2], v[3], v[4], v[5], v[6], v[7] }'
}

sum_cells() {
  awk -v s="$1" -v time_format="$2" 'BEGIN { split(s, v, " ");
    printf " %.2f%% / %.2f%% | %.2f%% / %.2f%% | %.3f | " time_format " | %s |",
      v[1] / 4, v[2] / 4, v[3] / 3, v[4] / 3, v[5] / 4, v[6], (v[7] > 0 ? v[7] : "") }'
}
