#!/usr/bin/env bash
# DocMill beside two template engines for Node.js, docxtemplater and easy-template-x, on the
# same report: 100 000 records of 5 columns and a counter, one table row per record (the data
# engine_bench's fixtures write for `docmill build --data`; render.js hands the peers the
# same file). Each time is that of the whole process, from start to the file written, the
# fastest of three runs (support/fastest.sh) on 8 cores (taskset -c 0-7); every output is
# checked by check.py. Prints DocMill against the fastest peer and against the parallel zlib
# floor of its document.xml on those 8 cores; then DocMill at 1 000 000 records (time and
# peak memory) and on 2 cores. The peers' packages are installed with `npm ci` under the
# benchmark build, once per package-lock.json; without node or npm the benchmark is skipped.
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
here=$(cd "$(dirname "$0")" && pwd)
bin="${DOCMILL_BIN:?set by bench/run}"
python=/usr/bin/python3

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node or npm is not installed"
  exit 0
fi

peers="$(dirname "$bin")/peers"
if ! cmp -s "$here/package-lock.json" "$peers/installed.lock" || [ ! -d "$peers/node_modules" ]; then
  rm -rf "$peers"
  mkdir -p "$peers"
  cp "$here/package.json" "$here/package-lock.json" "$peers/"
  if ! npm ci --prefix "$peers" --ignore-scripts --no-audit --no-fund >"$peers/npm.log" 2>&1; then
    echo "npm ci failed:"
    tail -n 20 "$peers/npm.log"
    exit 1
  fi
  cp "$here/package-lock.json" "$peers/installed.lock"
fi
export NODE_PATH="$peers/node_modules"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/engine_bench" fixtures "$work" 100000
"$bin/peers_bench" templates "$work"

# measure NAME CORES DATA OUT COMMAND...: the fastest of three runs of COMMAND on CORES,
# which writes OUT from DATA; sets secs[NAME], kb[NAME] (the highest peak RSS of the runs),
# rows[NAME] and xml[NAME] (from the check of OUT).
declare -A secs kb rows xml
measure() {
  local name=$1 cores=$2 data=$3 out=$4 best="" peak=0 start elapsed k line
  shift 4
  for _ in $(seq "$runs"); do
    rm -f "$out"
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f %M -o "$work/rss" taskset -c "$cores" "$@" >/dev/null 2>"$work/stderr"; then
      echo "$name: failed: $(tail -n 5 "$work/stderr")"
      return 1
    fi
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    k=$(tail -n 1 "$work/rss")
    if faster "$elapsed" "$best"; then best=$elapsed; fi
    [ "$k" -gt "$peak" ] && peak=$k
  done
  if ! line=$("$python" "$here/check.py" "$out" "$data"); then
    echo "$name: wrong output: $line"
    return 1
  fi
  read -r "rows[$name]" "xml[$name]" <<<"$line"
  secs[$name]=$best
  kb[$name]=$peak
}

# report NAME: one line of its time and memory.
report() {
  awk -v n="$1" -v r="${rows[$1]}" -v s="${secs[$1]}" -v k="${kb[$1]}" -v x="${xml[$1]}" 'BEGIN {
    printf "%-16s %7d records: %.2f s, peak RSS %.0f MB, document.xml %.1f MB\n", n, r, s, k / 1024, x / 1048576 }'
}

status=0
data="$work/plain-100000.json"
if measure DocMill 0-7 "$data" "$work/docmill.docx" \
     "$bin/docmill" build "$work/plain.docx" "$work/docmill.docx" --data "$data"; then
  report DocMill
else
  status=1
fi
for peer in docxtemplater easy-template-x; do
  if measure "$peer" 0-7 "$data" "$work/$peer-result.docx" \
       node "$here/render.js" "$peer" "$work/$peer.docx" "$work/$peer-result.docx" "$data"; then
    report "$peer"
  else
    status=1
  fi
done

if [ -n "${secs[DocMill]:-}" ]; then
  fastest="" fastest_secs=""
  for peer in docxtemplater easy-template-x; do
    if [ -n "${secs[$peer]:-}" ] && faster "${secs[$peer]}" "$fastest_secs"; then
      fastest=$peer fastest_secs=${secs[$peer]}
    fi
  done
  [ -n "$fastest" ] && awk -v p="$fastest" -v s="${secs[DocMill]}" -v f="$fastest_secs" 'BEGIN {
    printf "DocMill / fastest peer (%s): %.3fx (target <= 0.035x)\n", p, s / f }'

  if floor=$(taskset -c 0-7 "$bin/peers_bench" floor "$work/docmill.docx" 8 2>&1); then
    awk -v s="${secs[DocMill]}" -v f="$floor" 'BEGIN {
      printf "DocMill / parallel zlib floor (8 threads, %.3f s): %.1fx (target <= 2.5x)\n", f, s / f }'
  else
    echo "parallel zlib floor: failed: $floor"
    status=1
  fi

  if measure "DocMill-2" 0-1 "$data" "$work/docmill.docx" \
       "$bin/docmill" build "$work/plain.docx" "$work/docmill.docx" --data "$data"; then
    awk -v a="${secs[DocMill]}" -v b="${secs[DocMill-2]}" 'BEGIN {
      printf "DocMill  100000 records on 2 cores (taskset -c 0-1): %.2f s -> %.2fx the time on 8 (target <= 1.6x)\n", b, b / a }'
  else
    status=1
  fi
fi

# The 100 000-record files make room for the million.
rm -f "$work"/*.docx "$data"
"$bin/engine_bench" fixtures "$work" 1000000
data="$work/plain-1000000.json"
if measure DocMill-1M 0-7 "$data" "$work/docmill.docx" \
     "$bin/docmill" build "$work/plain.docx" "$work/docmill.docx" --data "$data"; then
  awk -v r="${rows[DocMill-1M]}" -v s="${secs[DocMill-1M]}" -v a="${secs[DocMill]:-0}" -v k="${kb[DocMill-1M]}" \
      -v x="${xml[DocMill-1M]}" 'BEGIN {
    printf "DocMill %d records: %.2f s -> %.2fx the 100000 time (target <= 10.3x); peak RSS %.0f MB, document.xml %.1f MB -> %.2fx (target <= 0.6x)\n",
      r, s, (a > 0 ? s / a : 0), k / 1024, x / 1048576, (x > 0 ? k * 1024 / x : 0) }'
else
  status=1
fi
exit $status
