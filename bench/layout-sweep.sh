#!/usr/bin/env bash
# Benchmark (not a test): the render ratios of engine to hand loop over several
# code layouts. Where a short loop falls within the processor's fetch lines
# changes its speed, so a single link of the benchmark can favour either side by
# several percent. This builds the benchmark with its code moved by each offset
# (bench/layout/CodeOffset.cpp), runs the chain and lattice renders at each, and
# prints every layout's ratios and their median.
# Usage: bench/layout-sweep.sh [REPETITIONS]   (OFFSETS="0 16 ..." to choose them)
# Builds in build-layout/ (TEVALON_LAYOUT_BUILD_DIR); takes a few minutes once
# that build exists.
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-7}
offsets=${OFFSETS:-"0 16 32 48 80 144 272 1040"}
build_dir=${TEVALON_LAYOUT_BUILD_DIR:-build-layout}
runs_dir="$build_dir/layout-runs"
mkdir -p "$runs_dir"

runs=()
for offset in $offsets; do
  cmake -S . -B "$build_dir" -G Ninja -DTEVALON_BENCH_CODE_OFFSET="$offset" >/dev/null
  ninja -C "$build_dir" tevalon_bench >/dev/null
  out="$runs_dir/offset-$offset.json"
  "$build_dir/bench/tevalon_bench" \
    --benchmark_filter='^(engineRender/(chain|lattice)|handRender/(chain|lattice)_callsProcessors)/' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>"$runs_dir/offset-$offset.log"
  runs+=("$out")
done

python3 bench/summarise.py --layouts "${runs[@]}"
