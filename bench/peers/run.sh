#!/usr/bin/env bash
# DocMill beside two template engines for Node.js, docxtemplater and easy-template-x, on the
# same report: 100 000 records of 5 columns and a counter, one table row per record (the data
# engine_bench's fixtures write for `docmill build --data`; render.js hands the peers the
# same file; support/tenant_report.h the table and its varied records). Each time is that of
# the whole process, from start to the file written, on 8 cores (taskset -c 0-7), and the
# fastest of its runs over three rounds that run every command in turn (support/fastest.sh);
# every output is checked by check.py. Prints DocMill against the fastest peer and against
# pigz -6 -p 8 on its document.xml (beside the in-process parallel zlib floor, and pigz with
# its output flushed to disk, as DocMill's save flushes the result before naming it); the host
# without its batched band fill (DOCMILL_BAND_FILL=0) against the same pigz, its package
# the same bytes; DocMill at 1 000 000 records (time and peak memory) and on 2 cores. The
# peers' packages are installed with `npm ci` under the benchmark build, once per
# package-lock.json; without node or npm the benchmark is skipped.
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
# runs every command once, DocMill twice, in an order that is reversed from one round to the
# next; each keeps its fastest run over all the rounds, and each round's own ratio shows the
# spread.
declare -A secs kb rows xml failed
round=0
# run_once NAME CORES OUT COMMAND...: one run of COMMAND on CORES, which writes OUT; keeps the
# fastest time in secs[NAME] and in secs[NAME@ROUND], and the highest peak RSS in kb[NAME]. A
# command that failed once is not run again.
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
  if faster "$elapsed" "${secs[$name@$round]:-}"; then secs[$name@$round]=$elapsed; fi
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

# ratio LABEL A B TARGET: A's fastest time over B's, the lowest and highest of the rounds' own
# ratios, and the target.
ratio() {
  local label=$1 a=$2 b=$3 target=$4 spread="" r
  for r in $(seq "$runs"); do
    [ -n "${secs[$a@$r]:-}" ] && [ -n "${secs[$b@$r]:-}" ] && spread+="${secs[$a@$r]} ${secs[$b@$r]} "
  done
  awk -v l="$label" -v a="${secs[$a]}" -v b="${secs[$b]}" -v t="$target" -v s="$spread" 'BEGIN {
    n = split(s, v, " "); lo = 1e9; hi = 0
    for (i = 1; i < n; i += 2) { q = v[i] / v[i + 1]; if (q < lo) lo = q; if (q > hi) hi = q }
    printf "%s: %.2f s / %.3f s -> %.3fx (rounds %.3f-%.3fx; target <= %s)\n", l, a, b, a / b, lo, hi, t }'
}

data="$work/plain-100000.json"
million="$work/million/plain-1000000.json"
docmill() {  # NAME CORES DATA OUT
  run_once "$1" "$2" "$4" "$bin/docmill" build "$work/plain.docx" "$4" --data "$3"
}
peer() {  # NAME
  run_once "$1" 0-7 "$work/$1-result.docx" node "$here/render.js" "$1" "$work/$1.docx" "$work/$1-result.docx" "$data"
}
# The floor is the compression a user would run on the report's text: pigz, a whole process
# like DocMill, on the document.xml DocMill wrote, into a file beside it.
document_xml() {  # DOCX OUT
  "$python" -c 'import sys, zipfile; open(sys.argv[2], "wb").write(zipfile.ZipFile(sys.argv[1]).read("word/document.xml"))' "$1" "$2"
}
# same_parts A.docx B.docx: whether both packages hold the same parts, byte for byte, in the
# same order (their dates aside).
same_parts() {
  "$python" -c 'import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
sys.exit(not ([i.filename for i in a.infolist()] == [i.filename for i in b.infolist()] and
              all(a.read(n) == b.read(n) for n in a.namelist())))' "$1" "$2"
}
pigz_floor() {
  [ -e "$work/document.xml" ] || { [ -e "$work/docmill.docx" ] && document_xml "$work/docmill.docx" "$work/document.xml"; } || return 0
  run_once pigz 0-7 "$work/document.xml.gz" pigz -6 -p 8 -k -f "$work/document.xml"
}
# The same with the file flushed to disk before the process ends, as DocMill's save does
# before the result takes its name (coreutils' sync FILE): the part of DocMill's time that
# is the disk's.
pigz_synced() {
  [ -e "$work/document.xml" ] || return 0
  run_once pigz-synced 0-7 "$work/document.xml.gz" sh -c 'pigz -6 -p 8 -k -f "$1" && sync "$1.gz"' - "$work/document.xml"
}
# The host without its batched band fill, as the engine drives a host that only offers the
# automation calls.
docmill_per_call() {
  run_once DocMill-per-call 0-7 "$work/docmill-per-call.docx" env DOCMILL_BAND_FILL=0 "$bin/docmill" build \
    "$work/plain.docx" "$work/docmill-per-call.docx" --data "$data"
}
if ! command -v pigz >/dev/null; then failed[pigz]="pigz is not installed (scripts/setup installs it)"; fi
floor=""
in_process_floor() {
  if [ -e "$work/docmill.docx" ] && line=$(taskset -c 0-7 "$bin/peers_bench" floor "$work/docmill.docx" 8 2>&1); then
    if faster "$line" "$floor"; then floor=$line; fi
  elif [ -e "$work/docmill.docx" ]; then
    failed[floor]="failed: $line"
  fi
}
steps=(
  "docmill DocMill 0-7 $data $work/docmill.docx"
  "pigz_floor"
  "docmill DocMill-2 0-1 $data $work/docmill-2.docx"
  "docmill_per_call"
  "peer docxtemplater"
  "in_process_floor"
  "pigz_synced"
  "docmill DocMill 0-7 $data $work/docmill.docx"
  "pigz_floor"
  "docmill DocMill-1M 0-7 $million $work/docmill-1m.docx"
  "peer easy-template-x"
)
for round in $(seq "$runs"); do
  if ((round % 2)); then
    for ((i = 0; i < ${#steps[@]}; ++i)); do ${steps[i]}; done
  else
    for ((i = ${#steps[@]} - 1; i >= 0; --i)); do ${steps[i]}; done
  fi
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
  [ -n "$fastest" ] && ratio "DocMill / fastest peer ($fastest)" DocMill "$fastest" 0.025x

  if [ -z "${failed[pigz]:-}" ] && [ -n "${secs[pigz]:-}" ]; then
    ratio "DocMill / pigz -6 -p 8 on its document.xml" DocMill pigz 1.5x
    [ -n "${secs[pigz-synced]:-}" ] && ratio "DocMill / pigz -6 -p 8 and sync of its output" DocMill pigz-synced -
  else
    echo "pigz floor: ${failed[pigz]:-not measured}"
    status=1
  fi
  if [ -n "$floor" ] && [ -z "${failed[floor]:-}" ]; then
    awk -v s="${secs[DocMill]}" -v f="$floor" -v p="${secs[pigz]:-0}" 'BEGIN {
      printf "in-process parallel zlib floor (8 threads): %.3f s; DocMill / it: %.1fx; pigz / it: %.2fx\n", f, s / f, p / f }'
  else
    echo "parallel zlib floor: ${failed[floor]:-not measured}"
    status=1
  fi

  if checked DocMill-2 "$data" "$work/docmill-2.docx"; then
    ratio "DocMill  100000 records on 2 cores (taskset -c 0-1) / on 8" DocMill-2 DocMill 1.6x
  else
    status=1
  fi
fi

if checked DocMill-per-call "$data" "$work/docmill-per-call.docx"; then
  if same_parts "$work/docmill.docx" "$work/docmill-per-call.docx"; then
    [ -n "${secs[pigz]:-}" ] && ratio "per-call path (DOCMILL_BAND_FILL=0) / pigz -6 -p 8" DocMill-per-call pigz 2.5x
  else
    echo "DocMill-per-call: not the same package as the batched fill's"
    status=1
  fi
else
  status=1
fi

if checked DocMill-1M "$million" "$work/docmill-1m.docx"; then
  ratio "DocMill 1000000 records / 100000" DocMill-1M DocMill 10x
  awk -v k="${kb[DocMill-1M]}" -v x="${xml[DocMill-1M]}" 'BEGIN {
    printf "DocMill 1000000 records: peak RSS %.0f MB, document.xml %.1f MB -> %.2fx (target <= 0.6x)\n",
      k / 1024, x / 1048576, (x > 0 ? k * 1024 / x : 0) }'
else
  status=1
fi
exit $status
