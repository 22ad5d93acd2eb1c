#!/usr/bin/env bash
# Runs a command with the services the GUI and audio tests need, and stops
# them afterwards:
#   - an X server (Xvfb) on a free display, exported as DISPLAY;
#   - a JACK server with the dummy driver (48 kHz, 256 frames), under its own
#     server name, exported as JACK_DEFAULT_SERVER, so several runs can coexist.
# Usage: scripts/with-test-services.sh COMMAND [ARGS...]
set -uo pipefail

pick_display() {
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { echo "$n"; return; }
  done
  echo 99
}

display=$(pick_display)
# -noreset: the server would otherwise reset whenever its last client leaves, between
# two tests, forgetting the window-manager atoms and refusing connections meanwhile.
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!

# JACK keeps a registry of at most eight servers in /dev/shm. A server that
# was killed leaves its entry behind, and an entry is only reclaimed by a
# server of the same name: so names come from a small pool, and when no JACK
# server runs at all, what dead ones left is removed.
clear_stale_jack_registry() {
  pgrep -x jackd >/dev/null && return
  rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]* 2>/dev/null
}

pick_jack_name() {
  for n in $(seq 1 8); do
    pgrep -f -- "jackd .*-n tevalon-test-$n " >/dev/null || { echo "tevalon-test-$n"; return; }
  done
  echo "tevalon-test-$$"
}

clear_stale_jack_registry
export JACK_DEFAULT_SERVER=$(pick_jack_name)
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jack_pid=$!

cleanup() {
  kill "$jack_pid" "$xvfb_pid" 2>/dev/null
  wait "$jack_pid" "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

export DISPLAY=":$display"
for _ in $(seq 1 50); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  sleep 0.1
done
for _ in $(seq 1 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done

"$@"
