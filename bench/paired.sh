# Paired timing for the benchmarks (sourced): paired_ratio PAIRS -- A... -- B...
# runs A and B alternately PAIRS times (A B A B ...), each as a fresh process, and prints
# "median min max" of the ratios time(A) / time(B) of each pair.
paired_ratio() {
  local pairs="$1" a=() b=() ratios=() start mid end
  shift 2
  while [[ "$1" != "--" ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for ((i = 0; i < pairs; ++i)); do
    start=$EPOCHREALTIME
    "${a[@]}" >/dev/null 2>&1 || { echo "failed: ${a[*]}" >&2; return 1; }
    mid=$EPOCHREALTIME
    "${b[@]}" >/dev/null 2>&1 || { echo "failed: ${b[*]}" >&2; return 1; }
    end=$EPOCHREALTIME
    ratios+=("$(awk -v s="$start" -v m="$mid" -v e="$end" 'BEGIN { printf "%.4f", (m - s) / (e - m) }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END {
    printf "%.2f %.2f %.2f\n", (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), r[1], r[NR] }'
}
