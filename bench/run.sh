#!/usr/bin/env bash
# Reproduces the performance figures: the wrappers against the floor of
# starting the tool directly, and against a minimal response-file round trip.
#   bench/run.sh            everything (about a minute on two cores)
#   bench/run.sh --quick    fewer runs, no Google Benchmark cases
# Environment: STARTUP_RUNS (default 1000), ROUNDTRIP_RUNS (default 9).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
work=$build/work
quick=0
[[ ${1:-} == --quick ]] && quick=1
startup_runs=${STARTUP_RUNS:-$((quick ? 200 : 1000))}
roundtrip_runs=${ROUNDTRIP_RUNS:-$((quick ? 3 : 9))}
target=powerpc-unknown-freebsd15.0
version=15.2.0

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOVIX_BUILD_TESTS=OFF \
  -DOVIX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 >/dev/null

# An installed tree laid out as a compiler installation, the tool in its
# target directory and an empty stand-in for the plug-in.
rm -rf "$work"
stage=$work/stage
tooldir=$stage/$target/bin
mkdir -p "$work/tmp" "$work/chain" "$stage/lib/ovix/$target/$version" "$tooldir"
cmake --install "$build" --prefix "$stage" >/dev/null
touch "$tooldir/libquelm.so"
tools=$build/bench
wrapper=$stage/bin/ovix-ar
export TMPDIR=$work/tmp
cd "$work"

field() { awk -v key="$1" -v col="$2" '$1 == key { print $col }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== machine"
echo "$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== start-up: ovix-ar rcs lib.a a.o against the launcher, $startup_runs runs each, interleaved"
cp "$tools/trivial_tool" "$tooldir/ar"
out=$("$tools/proc_timer" "$startup_runs" "$wrapper" rcs lib.a a.o -- \
  "$tools/launcher" "$tooldir/ar" "$tooldir/libquelm.so" rcs lib.a a.o)
wrapper_s=$(field A 3 <<<"$out")
launcher_s=$(field B 3 <<<"$out")
echo "wrapper median ${wrapper_s}s, launcher median ${launcher_s}s," \
  "ratio $(ratio "$wrapper_s" "$launcher_s") (target <= 1.10)"

if command -v valgrind >/dev/null; then
  count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
      awk '/Collected/ { print $NF }'
  }
  wrapper_i=$(count "$wrapper" rcs lib.a a.o)
  launcher_i=$(count "$tools/launcher" "$tooldir/ar" "$tooldir/libquelm.so" rcs lib.a a.o)
  echo "instructions (callgrind, children not followed): wrapper $wrapper_i," \
    "launcher $launcher_i, ratio $(ratio "$wrapper_i" "$launcher_i") (target <= 1.5)"
fi

echo "== response-file round trip: ovix-ar rcs lib.a @FILE against the baseline, $roundtrip_runs runs"
cp "$tools/reading_tool" "$tooldir/ar"
declare -A per_arg
for count in 10000 1000000; do
  "$tools/make_rsp" flat "$count" "paths$count.rsp"
  size=$(stat -c %s "paths$count.rsp")
  runs=$roundtrip_runs
  ((count < 100000)) && runs=$((roundtrip_runs * 5))
  out=$("$tools/proc_timer" "$runs" "$wrapper" rcs lib.a "@paths$count.rsp" -- \
    "$tools/baseline_rsp" "$tooldir/ar" "@paths$count.rsp")
  wrapper_s=$(field A 3 <<<"$out")
  baseline_s=$(field B 3 <<<"$out")
  rss_kb=$(field A 5 <<<"$out")
  per_arg[$count]=$(awk -v s="$wrapper_s" -v n="$count" 'BEGIN { printf "%.1f", s * 1e9 / n }')
  echo "$count arguments ($size bytes): wrapper ${wrapper_s}s, baseline ${baseline_s}s," \
    "ratio $(ratio "$wrapper_s" "$baseline_s") (target <= 2.0);" \
    "peak memory ${rss_kb} KiB = $(ratio "$((rss_kb * 1024))" "$size") x file (target <= 4);" \
    "${per_arg[$count]} ns per argument"
done
echo "time per argument at 1,000,000 against 10,000:" \
  "$(ratio "${per_arg[1000000]}" "${per_arg[10000]}") (target <= 1.3)"

echo "== nesting: a chain of 1,000 files of 1,000 arguments against one flat file"
"$tools/make_rsp" chain 1000 1000 "$work/chain" chain_flat.rsp
out=$("$tools/proc_timer" "$roundtrip_runs" "$wrapper" rcs lib.a "@$work/chain/chain0000.rsp" -- \
  "$wrapper" rcs lib.a @chain_flat.rsp)
chain_s=$(field A 3 <<<"$out")
flat_s=$(field B 3 <<<"$out")
echo "chain ${chain_s}s, flat ${flat_s}s, ratio $(ratio "$chain_s" "$flat_s") (target <= 2.0)"

if ((!quick)); then
  echo "== library throughput (Google Benchmark)"
  "$tools/argv_bench" --benchmark_counters_tabular=true
fi
