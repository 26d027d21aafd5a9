#!/usr/bin/env bash
# DocMill beside two template engines for Node.js, docxtemplater and easy-template-x, on the
# same report: 100 000 records of 5 columns and a counter, one table row per record (the data
# engine_bench's fixtures write for `docmill build --data`; render.js hands the peers the
# same file). Each time is that of the whole process, from start to the file written, on 8
# cores (taskset -c 0-7), and the fastest of its runs over three rounds that run every command
# in turn (support/fastest.sh); every output is checked by check.py. Prints DocMill against the
# fastest peer and against the parallel zlib floor of its document.xml on those 8 cores; then
# DocMill at 1 000 000 records (time and peak memory) and on 2 cores. The peers' packages are
# installed with `npm ci` under the benchmark build, once per package-lock.json; without node
# or npm the benchmark is skipped.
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
mkdir -p "$work/million"
"$bin/engine_bench" fixtures "$work/million" 1000000
"$bin/peers_bench" templates "$work"

# Every figure is a ratio of two times. A slow moment of a shared machine may last as long as
# a peer's run, so the two sides of a ratio are not measured one after the other: each round
# runs every command once, DocMill twice, and each keeps its fastest run over all the rounds.
declare -A secs kb rows xml failed
# run_once NAME CORES OUT COMMAND...: one run of COMMAND on CORES, which writes OUT; keeps the
# fastest time in secs[NAME] and the highest peak RSS in kb[NAME]. A command that failed once
# is not run again.
run_once() {
  local name=$1 cores=$2 out=$3 start elapsed k
  shift 3
  [ -n "${failed[$name]:-}" ] && return 0
  rm -f "$out"
  start=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$work/rss" taskset -c "$cores" "$@" >/dev/null 2>"$work/stderr"; then
    failed[$name]="failed: $(tail -n 5 "$work/stderr")"
    return 0
  fi
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  k=$(tail -n 1 "$work/rss")
  if faster "$elapsed" "${secs[$name]:-}"; then secs[$name]=$elapsed; fi
  [ "$k" -gt "${kb[$name]:-0}" ] && kb[$name]=$k
  return 0
}

# checked NAME DATA OUT: whether NAME ran and its last OUT holds DATA's rows; sets rows[NAME]
# and xml[NAME], or says what went wrong.
checked() {
  local line
  if [ -n "${failed[$1]:-}" ]; then
    echo "$1: ${failed[$1]}"
    return 1
  fi
  if ! line=$("$python" "$here/check.py" "$3" "$2"); then
    echo "$1: wrong output: $line"
    return 1
  fi
  read -r "rows[$1]" "xml[$1]" <<<"$line"
}

# report NAME: one line of its time and memory.
report() {
  awk -v n="$1" -v r="${rows[$1]}" -v s="${secs[$1]}" -v k="${kb[$1]}" -v x="${xml[$1]}" 'BEGIN {
    printf "%-16s %7d records: %.2f s, peak RSS %.0f MB, document.xml %.1f MB\n", n, r, s, k / 1024, x / 1048576 }'
}

data="$work/plain-100000.json"
million="$work/million/plain-1000000.json"
docmill() {  # NAME CORES DATA OUT
  run_once "$1" "$2" "$4" "$bin/docmill" build "$work/plain.docx" "$4" --data "$3"
}
peer() {  # NAME
  run_once "$1" 0-7 "$work/$1-result.docx" node "$here/render.js" "$1" "$work/$1.docx" "$work/$1-result.docx" "$data"
}
floor=""
for _ in $(seq "$runs"); do
  docmill DocMill 0-7 "$data" "$work/docmill.docx"
  docmill DocMill-2 0-1 "$data" "$work/docmill-2.docx"
  if [ -e "$work/docmill.docx" ] && line=$(taskset -c 0-7 "$bin/peers_bench" floor "$work/docmill.docx" 8 2>&1); then
    if faster "$line" "$floor"; then floor=$line; fi
  elif [ -e "$work/docmill.docx" ]; then
    failed[floor]="failed: $line"
  fi
  peer docxtemplater
  docmill DocMill 0-7 "$data" "$work/docmill.docx"
  docmill DocMill-1M 0-7 "$million" "$work/docmill-1m.docx"
  peer easy-template-x
done

status=0
for name in DocMill docxtemplater easy-template-x; do
  out="$work/$name-result.docx"
  [ "$name" = DocMill ] && out="$work/docmill.docx"
  if checked "$name" "$data" "$out"; then report "$name"; else status=1; fi
done

if [ -n "${rows[DocMill]:-}" ]; then
  fastest="" fastest_secs=""
  for peer in docxtemplater easy-template-x; do
    if [ -n "${rows[$peer]:-}" ] && faster "${secs[$peer]}" "$fastest_secs"; then
      fastest=$peer fastest_secs=${secs[$peer]}
    fi
  done
  [ -n "$fastest" ] && awk -v p="$fastest" -v s="${secs[DocMill]}" -v f="$fastest_secs" 'BEGIN {
    printf "DocMill / fastest peer (%s): %.3fx (target <= 0.035x)\n", p, s / f }'

  if [ -n "$floor" ] && [ -z "${failed[floor]:-}" ]; then
    awk -v s="${secs[DocMill]}" -v f="$floor" 'BEGIN {
      printf "DocMill / parallel zlib floor (8 threads, %.3f s): %.1fx (target <= 2.5x)\n", f, s / f }'
  else
    echo "parallel zlib floor: ${failed[floor]:-not measured}"
    status=1
  fi

  if checked DocMill-2 "$data" "$work/docmill-2.docx"; then
    awk -v a="${secs[DocMill]}" -v b="${secs[DocMill-2]}" 'BEGIN {
      printf "DocMill  100000 records on 2 cores (taskset -c 0-1): %.2f s -> %.2fx the time on 8 (target <= 1.6x)\n", b, b / a }'
  else
    status=1
  fi
fi

if checked DocMill-1M "$million" "$work/docmill-1m.docx"; then
  awk -v r="${rows[DocMill-1M]}" -v s="${secs[DocMill-1M]}" -v a="${secs[DocMill]:-0}" -v k="${kb[DocMill-1M]}" \
      -v x="${xml[DocMill-1M]}" 'BEGIN {
    printf "DocMill %d records: %.2f s -> %.2fx the 100000 time (target <= 10.3x); peak RSS %.0f MB, document.xml %.1f MB -> %.2fx (target <= 0.6x)\n",
      r, s, (a > 0 ? s / a : 0), k / 1024, x / 1048576, (x > 0 ? k * 1024 / x : 0) }'
else
  status=1
fi
exit $status
