#!/usr/bin/env bash
# Benchmark (not a test): the engine on four JACK streams at a 64-frame period,
# each stream playing a chain of 8 LSP plug-ins, for 60 s. Prints JACK's xrun
# count and each stream's callback time (mean, 99th percentile, max) against
# the period.
# Usage: bench/jack-streams.sh [seconds] [period] [in-process|isolated|both]
#   in-process  every plug-in in the program's process (the default)
#   isolated    every plug-in in a process of its own (tevalon-plugin-host); the
#               "late" column counts blocks an isolated plug-in answered too late
#               for (they got the bypass output)
#   both        in-process, then isolated, `seconds` each on the same server,
#               printed side by side
# e.g. bench/jack-streams.sh 30 256 both
# Needs a build with the benchmarks (TEVALON_BUILD_DIR, default build/) and
# Debian's lsp-plugins-vst and jackd2.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
period=${2:-64}
mode=${3:-in-process}
case "$mode" in
  in-process) mode_option=() ;;
  isolated) mode_option=(--isolated) ;;
  both) mode_option=(--both) ;;
  *) echo "unknown mode '$mode': in-process, isolated or both" >&2; exit 2 ;;
esac
build_dir=${TEVALON_BUILD_DIR:-build}
ninja -C "$build_dir" -j2 tevalon_jack_bench >/dev/null

export JACK_DEFAULT_SERVER="tevalon-bench-$$"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >/dev/null 2>&1 &
jack_pid=$!
trap 'kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null' EXIT
for _ in $(seq 1 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done

"$build_dir/bench/tevalon_jack_bench" "${mode_option[@]}" "$seconds"
