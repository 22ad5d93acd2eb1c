#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for SECONDS
# (default 60) on the seed corpus in tests/fuzz/corpus/. New inputs go to build-fuzz/corpus/,
# crashes, hangs and leaks to build-fuzz/findings/; a finding is fixed and its input added to
# the seed corpus, which the ordinary tests replay.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: graph, state, wav, child, osc (default all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(graph state wav child osc)

scripts/install-deps.sh --fuzz
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
ninja -C build-fuzz -j2

status=0
for target in "${targets[@]}"; do
  work=build-fuzz/corpus/$target
  findings=build-fuzz/findings
  mkdir -p "$work" "$findings"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -max_len=65536
    -artifact_prefix="$findings/$target-" -print_final_stats=1)
  [[ -f tests/fuzz/$target.dict ]] && options+=(-dict="tests/fuzz/$target.dict")
  echo "== fuzz_$target for ${seconds}s"
  build-fuzz/fuzz_"$target" "${options[@]}" "$work" "tests/fuzz/corpus/$target" || status=1
done
exit $status
