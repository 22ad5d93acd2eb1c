#!/usr/bin/env bash
# Sets up and builds everything. The program itself is not there yet: this
# builds the engine, the tests and the benchmarks, and says what can be run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo
echo "Built. Tevalon's program is not there yet; what runs today:"
echo "  ctest --test-dir build            # the test suite"
echo "  build/bench/tevalon_bench         # the engine benchmarks"
