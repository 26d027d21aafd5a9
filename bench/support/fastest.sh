# Sourced by the benchmarks' run.sh scripts: each measurement counts the fastest of three
# runs, as the zlib floor does, since on a shared machine one slow moment says nothing about
# the code.
runs=3
# faster NEW OLD: whether the number NEW beats OLD (always, when there is no OLD yet).
faster() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
