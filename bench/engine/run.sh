#!/usr/bin/env bash
# Report builds through TDocMill: 100 000 and 200 000 records in a plain band, 50 000 and
# 100 000 masters with 2 details each in a joined pair, `docmill build --data` on the
# 100 000 records from JSON, and templates of 2 000 and 8 000 report variables. Prints each
# build's time against the zlib floor of its output, its peak memory against its
# document.xml, the scaling of twice the records, the JSON build against the in-memory one,
# and the scaling of four times the report variables, each from its fastest of three runs
# (support/fastest.sh; nine for the short builds of the report variables).
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
bin="${DOCMILL_BIN:?set by bench/run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/engine_bench" fixtures "$work" 100000

declare -A secs
run() {  # mode n
  local line="" run_line
  for _ in $(seq "$runs"); do
    if ! run_line=$("$bin/engine_bench" "$1" "$work" "$2" 2>&1); then
      echo "$1 $2: failed: $run_line"
      return 1
    fi
    if faster "$(cut -d' ' -f2 <<<"$run_line")" "$(cut -d' ' -f2 <<<"$line")"; then line=$run_line; fi
  done
  read -r records seconds rss xml before result <<<"$line"
  floor=$("$bin/engine_bench" floor "$result")
  secs[$1-$2]=$seconds
  awk -v m="$1" -v n="$2" -v r="$records" -v s="$seconds" -v f="$floor" -v rss="$rss" -v x="$xml" -v b="$before" 'BEGIN {
    printf "%-6s %7d records: build %.2f s, zlib floor %.3f s -> %.1fx (target <= 2.5x); peak RSS %.0f MB (%.0f MB before Build), document.xml %.1f MB -> %.1fx (target <= 6x)\n",
      m, r, s, f, (f > 0 ? s / f : 0), rss / 1048576, b / 1048576, x / 1048576, (x > 0 ? rss / x : 0) }'
}

status=0
run plain 100000 || status=1
run plain 200000 || status=1
run joined 50000 || status=1
run joined 100000 || status=1
for m in plain joined; do
  a=${secs[$m-100000]:-}; b=${secs[$m-200000]:-}
  [ "$m" = joined ] && { a=${secs[joined-50000]:-}; b=${secs[joined-100000]:-}; }
  [ -n "$a" ] && [ -n "$b" ] && awk -v m="$m" -v a="$a" -v b="$b" 'BEGIN {
    printf "%-6s twice the records: %.2fx the time (target <= 2.3x)\n", m, b / a }'
done

json_out="$work/json-result.docx"
elapsed="" kb=0 json_ok=1
for _ in $(seq "$runs"); do
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$bin/docmill" build "$work/plain.docx" "$json_out" \
       --data "$work/plain-100000.json" 2>/dev/null; then
    json_ok=0
    break
  fi
  read -r e k <"$work/time"
  if faster "$e" "$elapsed"; then elapsed=$e; fi
  [ "$k" -gt "$kb" ] && kb=$k
done
if [ "$json_ok" = 1 ]; then
  awk -v e="$elapsed" -v k="$kb" -v mem="${secs[plain-100000]:-0}" 'BEGIN {
    printf "json   100000 records: docmill build --data %.2f s, peak RSS %.0f MB -> %.2fx the in-memory build (target <= 1.5x)\n",
      e, k / 1024, (mem > 0 ? e / mem : 0) }'
else
  echo "json   100000 records: docmill build --data failed"
  status=1
fi

# Report variables: four times as many should cost about four times as long. Each build takes
# a few hundredths of a second, where a moment's load on the machine is a large part of a run:
# the fastest of more runs is taken.
vars_secs() {  # n
  local best="" line
  for _ in $(seq $((runs * 3))); do
    line=$("$bin/engine_bench" vars "$work" "$1" 2>&1) || { echo "vars $1: failed: $line" >&2; return 1; }
    if faster "$(cut -d' ' -f2 <<<"$line")" "$best"; then best=$(cut -d' ' -f2 <<<"$line"); fi
  done
  echo "$best"
}
if small=$(vars_secs 2000) && large=$(vars_secs 8000); then
  awk -v a="$small" -v b="$large" 'BEGIN {
    printf "8000 report variables: %.2f s, 2000: %.2f s -> %.1fx (target <= 4.5x)\n", b, a, (a > 0 ? b / a : 0) }'
else
  status=1
fi
exit $status
