# Sourced by the benchmarks' run.sh scripts: each measurement counts the fastest of three
# runs, as the zlib floor does, since on a shared machine one slow moment says nothing about
# the code. The two sides of a ratio are run in turn, round after round, rather than one after
# the other: a slow stretch of the machine then falls on both.
runs=${DOCMILL_BENCH_RUNS:-3}  # fewer for a quick look at a change to the scripts
# faster NEW OLD: whether the number NEW beats OLD (always, when there is no OLD yet).
faster() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
