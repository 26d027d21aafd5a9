#!/usr/bin/env bash
# Report builds through TDocMill: 100 000 and 200 000 records in a plain band (100 000 also
# with the host's batched band fill switched off: "plain-per-call"), 50 000 and
# 100 000 masters with 2 details each in a joined pair, `docmill build --data` on the
# 100 000 records from JSON, a paragraph band of 10 000 records against a table band of as many,
# and templates of 2 000 and 8 000 report variables. Prints each
# build's time against the zlib floor of its output, its peak memory against its
# document.xml, the scaling of twice the records, the JSON build against the in-memory one,
# and the scaling of four times the report variables, each from its fastest run over three
# rounds (support/fastest.sh; nine for the short builds of the report variables).
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
bin="${DOCMILL_BIN:?set by bench/run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/engine_bench" fixtures "$work" 100000

# The two sides of each ratio are measured in turn, round after round, so that a slow moment
# of the machine falls on both: each build keeps its fastest run over all the rounds.
declare -A secs lines failed
build_once() {  # mode n
  local line key=$1-$2
  [ -n "${failed[$key]:-}" ] && return 0
  if ! line=$("$bin/engine_bench" "$1" "$work" "$2" 2>&1); then
    failed[$key]=$line
    return 0
  fi
  if faster "$(cut -d' ' -f2 <<<"$line")" "${secs[$key]:-}"; then
    secs[$key]=$(cut -d' ' -f2 <<<"$line")
    lines[$key]=$line
  fi
}
json_out="$work/json-result.docx"
json_kb=0
json_once() {
  local e k
  [ -n "${failed[json]:-}" ] && return 0
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$bin/docmill" build "$work/plain.docx" "$json_out" \
       --data "$work/plain-100000.json" 2>/dev/null; then
    failed[json]="docmill build --data failed"
    return 0
  fi
  read -r e k <"$work/time"
  if faster "$e" "${secs[json]:-}"; then secs[json]=$e; fi
  if [ "$k" -gt "$json_kb" ]; then json_kb=$k; fi
}

for _ in $(seq "$runs"); do
  build_once plain 100000
  build_once plain-per-call 100000
  json_once
  build_once plain 200000
  build_once joined 50000
  build_once joined 100000
done

status=0
report() {  # mode n
  local key=$1-$2 records seconds rss xml before result floor
  if [ -n "${failed[$key]:-}" ] || [ -z "${lines[$key]:-}" ]; then
    echo "$1 $2: failed: ${failed[$key]:-}"
    status=1
    return
  fi
  read -r records seconds rss xml before result <<<"${lines[$key]}"
  floor=$("$bin/engine_bench" floor "$result")
  awk -v m="$1" -v n="$2" -v r="$records" -v s="$seconds" -v f="$floor" -v rss="$rss" -v x="$xml" -v b="$before" 'BEGIN {
    printf "%-6s %7d records: build %.2f s, zlib floor %.3f s -> %.1fx (target <= 2.5x); peak RSS %.0f MB (%.0f MB before Build), document.xml %.1f MB -> %.1fx (target <= 6x)\n",
      m, r, s, f, (f > 0 ? s / f : 0), rss / 1048576, b / 1048576, x / 1048576, (x > 0 ? rss / x : 0) }'
}
report plain 100000
report plain-per-call 100000
report plain 200000
report joined 50000
report joined 100000
for m in plain joined; do
  a=${secs[$m-100000]:-}; b=${secs[$m-200000]:-}
  [ "$m" = joined ] && { a=${secs[joined-50000]:-}; b=${secs[joined-100000]:-}; }
  [ -n "$a" ] && [ -n "$b" ] && awk -v m="$m" -v a="$a" -v b="$b" 'BEGIN {
    printf "%-6s twice the records: %.2fx the time (target <= 2.3x)\n", m, b / a }'
done

if [ -z "${failed[json]:-}" ]; then
  awk -v e="${secs[json]}" -v k="$json_kb" -v mem="${secs[plain-100000]:-0}" 'BEGIN {
    printf "json   100000 records: docmill build --data %.2f s, peak RSS %.0f MB -> %.2fx the in-memory build (target <= 1.5x)\n",
      e, k / 1024, (mem > 0 ? e / mem : 0) }'
else
  echo "json   100000 records: ${failed[json]}"
  status=1
fi

# A paragraph band of the template language against a table band over the same 10 000
# records: short builds, so more rounds.
for _ in $(seq $((runs * 3))); do
  build_once plain 10000
  build_once paragraph 10000
done
if [ -n "${secs[plain-10000]:-}" ] && [ -n "${secs[paragraph-10000]:-}" ]; then
  awk -v a="${secs[plain-10000]}" -v b="${secs[paragraph-10000]}" 'BEGIN {
    printf "paragraph band 10000 records: %.3f s, table band: %.3f s -> %.1fx (target <= 3x)\n", b, a, (a > 0 ? b / a : 0) }'
else
  echo "paragraph band: failed: ${failed[plain-10000]:-}${failed[paragraph-10000]:-}"
  status=1
fi

# Report variables: four times as many should cost about four times as long. Each build takes
# a few hundredths of a second, where a moment's load on the machine is a large part of a run:
# more rounds are taken.
for _ in $(seq $((runs * 3))); do
  build_once vars 2000
  build_once vars 8000
done
if [ -n "${secs[vars-2000]:-}" ] && [ -n "${secs[vars-8000]:-}" ]; then
  awk -v a="${secs[vars-2000]}" -v b="${secs[vars-8000]}" 'BEGIN {
    printf "8000 report variables: %.2f s, 2000: %.2f s -> %.1fx (target <= 4.5x)\n", b, a, (a > 0 ? b / a : 0) }'
else
  echo "report variables: failed: ${failed[vars-2000]:-}${failed[vars-8000]:-}"
  status=1
fi
exit $status
