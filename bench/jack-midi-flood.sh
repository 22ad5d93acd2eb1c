#!/usr/bin/env bash
# Benchmark (not a test): MIDI from a device is trusted for its format, not its rate. Floods
# stream 1's JACK MIDI input ("Tevalon 1:midi_in") of the real program with controller
# messages (default 10,000 a second for 60 s) while stream 1 plays MIDI in -> the synth
# fixture -> out, after a quiet run of the same graph. Prints the program's resident memory
# every 5 s, JACK's xruns and DSP load, and the time from each cycle's start to a probe client
# that JACK runs after stream 1 (what the clients before it took), quiet and flooded.
# Usage: bench/jack-midi-flood.sh [rate] [seconds] [quiet-seconds]
# Needs a build with the benchmarks and the test fixtures (TEVALON_BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${TEVALON_MIDI_FLOOD_INNER:-}" ]]; then
  export TEVALON_MIDI_FLOOD_INNER=1
  exec scripts/with-test-services.sh "$0" "$@"
fi
rate=${1:-10000}
seconds=${2:-60}
quiet=${3:-20}
build_dir=${TEVALON_BUILD_DIR:-build}
ninja -C "$build_dir" -j2 Tevalon tevalon_midi_flood tevalon_fixture_bundles >/dev/null
flood="$build_dir/bench/tevalon_midi_flood"
home=$(mktemp -d)
pid=""
cleanup() {
  [[ -n "$pid" ]] && { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
  rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/.Tevalon64"
graph=$("$flood" graph "$PWD/$build_dir/tests/fixtures/vst3/TevalonSynth.vst3")
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="Graph1">%s</VALUE></PROPERTIES>\n' \
  "$(printf '%s' "$graph" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g')" \
  >"$home/.Tevalon64/Tevalon64.settings"

HOME="$home" "$build_dir/Tevalon" >/dev/null 2>"$home/stderr" &
pid=$!
for _ in $(seq 1 300); do
  jack_lsp "Tevalon 4:out_1" >/dev/null 2>&1 && jack_lsp "Tevalon 1:midi_in" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3 # the stored graph loads after the devices open

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
watch_rss() {
  local start=$1
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    echo "  rss $(( $(date +%s) - start )) s: $(rss) kB"
  done
}

for phase in quiet flood; do
  if [[ $phase == quiet ]]; then r=0; s=$quiet; else r=$rate; s=$seconds; fi
  echo "== $phase: $r controller messages a second for $s s; program RSS $(rss) kB"
  watch_rss "$(date +%s)" &
  watcher=$!
  "$flood" run "$r" "$s"
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null || true
  echo "== after $phase: program RSS $(rss) kB"
done
