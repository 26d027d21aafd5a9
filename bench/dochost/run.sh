#!/usr/bin/env bash
# The document host driven as the engine drives it: 100 000 and 200 000 rows pasted after the
# table, then 5 find-and-replace calls per row, then the save. Prints the time against the zlib
# floor of the produced document.xml, peak memory against that document.xml, and the scaling
# of twice the rows, each from its fastest of three runs (support/fastest.sh).
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
bin="${DOCMILL_BIN:?set by bench/run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A secs
run() {  # rows
  local line="" run_line
  for _ in $(seq "$runs"); do
    if ! run_line=$("$bin/dochost_bench" fill "$work" "$1" 2>"$work/run-phases"); then
      echo "fill $1: failed: $(cat "$work/run-phases")"
      return 1
    fi
    if faster "$(cut -d' ' -f2 <<<"$run_line")" "$(cut -d' ' -f2 <<<"$line")"; then
      line=$run_line
      mv "$work/run-phases" "$work/phases"
    fi
  done
  read -r rows seconds rss xml result <<<"$line"
  floor=$("$bin/dochost_bench" floor "$result")
  secs[$1]=$seconds
  awk -v r="$rows" -v s="$seconds" -v f="$floor" -v rss="$rss" -v x="$xml" 'BEGIN {
    printf "%7d rows: paste+fill+save %.2f s, zlib floor %.3f s -> %.2fx (target <= 2x); peak RSS %.0f MB, document.xml %.1f MB -> %.2fx (target <= 5x)\n",
      r, s, f, (f > 0 ? s / f : 0), rss / 1048576, x / 1048576, (x > 0 ? rss / x : 0) }'
  echo "          ($(cat "$work/phases"))"
  rm -f "$result"
}

status=0
run 100000 || status=1
run 200000 || status=1
if [ -n "${secs[100000]:-}" ] && [ -n "${secs[200000]:-}" ]; then
  awk -v a="${secs[100000]}" -v b="${secs[200000]}" 'BEGIN {
    printf "twice the rows: %.2fx the time (target <= 2.3x)\n", b / a }'
fi
exit $status
