#!/usr/bin/env bash
# Sets up, builds and starts Tevalon. On a machine without a sound card and
# without a running JACK server it starts a JACK server with the dummy driver
# first, so that the four streams have a device to run on, and stops that
# server again when Tevalon exits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
TEVALON_TARGETS="Tevalon" scripts/build.sh
build_dir=${TEVALON_BUILD_DIR:-build}

has_sound_card() {
  [[ -r /proc/asound/cards ]] && grep -qE '^ *[0-9]+ ' /proc/asound/cards
}

jack_is_running() {
  JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1
}

jack_pid=""
stop_jack() {
  if [[ -n "$jack_pid" ]]; then
    echo "Stopping the JACK dummy server."
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
  fi
}
trap stop_jack EXIT

if ! has_sound_card && ! jack_is_running; then
  echo "No sound card and no JACK server found: starting a JACK server with the dummy driver"
  echo "(48 kHz, 256 frames) for Tevalon's four streams; it stops when Tevalon exits."
  JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
  jack_pid=$!
  for _ in $(seq 1 50); do
    jack_is_running && break
    sleep 0.1
  done
fi

"$build_dir/Tevalon" "$@"
