#!/usr/bin/env bash
# The document host driven as the engine drives it: 100 000 and 200 000 rows pasted after the
# table, then 5 find-and-replace calls per row, then the save. Prints the time against the zlib
# floor of the produced document.xml, peak memory against that document.xml, and the scaling
# of twice the rows, each from its fastest run over three rounds (support/fastest.sh).
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
bin="${DOCMILL_BIN:?set by bench/run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The 100 000 and the 200 000 rows are run in turn, round after round, so that a slow moment of
# the machine falls on both; each keeps its fastest run over all the rounds.
declare -A secs lines failed
fill_once() {  # rows
  local line
  [ -n "${failed[$1]:-}" ] && return 0
  if ! line=$("$bin/dochost_bench" fill "$work" "$1" 2>"$work/run-phases"); then
    failed[$1]=$(cat "$work/run-phases")
    return 0
  fi
  if faster "$(cut -d' ' -f2 <<<"$line")" "${secs[$1]:-}"; then
    secs[$1]=$(cut -d' ' -f2 <<<"$line")
    lines[$1]=$line
    mv "$work/run-phases" "$work/phases-$1"
  fi
}
for _ in $(seq "$runs"); do
  fill_once 100000
  fill_once 200000
done

status=0
report() {  # rows
  local rows seconds rss xml result floor
  if [ -z "${lines[$1]:-}" ]; then
    echo "fill $1: failed: ${failed[$1]:-}"
    status=1
    return
  fi
  read -r rows seconds rss xml result <<<"${lines[$1]}"
  floor=$("$bin/dochost_bench" floor "$result")
  awk -v r="$rows" -v s="$seconds" -v f="$floor" -v rss="$rss" -v x="$xml" 'BEGIN {
    printf "%7d rows: paste+fill+save %.2f s, zlib floor %.3f s -> %.2fx (target <= 2x); peak RSS %.0f MB, document.xml %.1f MB -> %.2fx (target <= 5x)\n",
      r, s, f, (f > 0 ? s / f : 0), rss / 1048576, x / 1048576, (x > 0 ? rss / x : 0) }'
  echo "          ($(cat "$work/phases-$1"))"
  rm -f "$result"
}
report 100000
report 200000
if [ -n "${lines[100000]:-}" ] && [ -n "${lines[200000]:-}" ]; then
  awk -v a="${secs[100000]}" -v b="${secs[200000]}" 'BEGIN {
    printf "twice the rows: %.2fx the time (target <= 2.3x)\n", b / a }'
fi
exit $status
