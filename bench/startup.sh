#!/usr/bin/env bash
# Benchmark (not a test): how long Tevalon takes from exec to a painted window,
# and to all four streams playing, with four stored graphs of 10 LSP compressors
# each (LV2), on the test services' X server and JACK dummy server.
# Usage: bench/startup.sh [runs] [plugins-per-stream]
# Needs a build (TEVALON_BUILD_DIR, default build/) and Debian's lsp-plugins-lv2.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${TEVALON_STARTUP_BENCH_INNER:-}" ]]; then
  export TEVALON_STARTUP_BENCH_INNER=1
  exec scripts/with-test-services.sh "$0" "$@"
fi
runs=${1:-5}
plugins=${2:-10}
build_dir=${TEVALON_BUILD_DIR:-build}
program="$build_dir/Tevalon"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.Tevalon64"

# Four stored graphs: input 1 and 2 through the chain of compressors to output 1 and 2.
/usr/bin/python3 - "$home/.Tevalon64/Tevalon64.settings" "$plugins" <<'PY'
import sys
from xml.sax.saxutils import quoteattr
path, count = sys.argv[1], int(sys.argv[2])
uri = "http://lsp-plug.in/plugins/lv2/compressor_stereo"
def plugin(name, fmt, ident, ins, outs, uid):
    return ('<PLUGIN name=%s format="%s" category="" manufacturer="" version="" file=%s uniqueId="%x" '
            'isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="%d" numOutputs="%d" isShell="0" '
            'hasARAExtension="0" uid="%x"/>') % (quoteattr(name), fmt, quoteattr(ident), uid, ins, outs, uid)
def graph():
    nodes = ['<FILTER uid="1" x="0.5" y="0.1">' + plugin("Audio Input", "Internal", "", 0, 2, 0x246006c0) + '</FILTER>',
             '<FILTER uid="2" x="0.5" y="0.9">' + plugin("Audio Output", "Internal", "", 2, 0, 0x724248cb) + '</FILTER>']
    chain = [1]
    for i in range(count):
        uid = 3 + i
        nodes.append('<FILTER uid="%d" x="0.5" y="%.3f">%s</FILTER>' % (uid, 0.15 + 0.7 * i / max(1, count), plugin("LSP Compressor Stereo", "LV2", uri, 2, 2, 0x1234)))
        chain.append(uid)
    chain.append(2)
    links = ''.join('<CONNECTION srcFilter="%d" srcChannel="%d" dstFilter="%d" dstChannel="%d"/>' % (a, ch, b, ch)
                    for a, b in zip(chain, chain[1:]) for ch in (0, 1))
    return '<FILTERGRAPH>' + ''.join(nodes) + links + '</FILTERGRAPH>'
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>')
    for stream in range(1, 5):
        f.write('<VALUE name="Graph%d">%s</VALUE>' % (stream, graph()))
    f.write('</PROPERTIES>\n')
PY
cp "$home/.Tevalon64/Tevalon64.settings" "$home/stored.settings"

now() { date +%s.%N; }
painted() {
  # The menu bar's light grey at the window's top right, where an unpainted window is black.
  local shot="$home/shot.png" w=$1
  import -window "$w" "$shot" 2>/dev/null || return 1
  local value
  value=$(convert-im6.q16 "$shot" -crop "1x1+$(( $(xdotool getwindowgeometry --shell "$w" | sed -n 's/WIDTH=//p') - 5 ))+5" -format '%[fx:luminance]' info: 2>/dev/null) || return 1
  awk -v v="$value" 'BEGIN { exit !(v > 0.4) }'
}
# The four streams' JACK clients are there once their devices are open.
all_open() {
  for s in 1 2 3 4; do jack_lsp "Tevalon $s:out_1" >/dev/null 2>&1 || return 1; done
  return 0
}

main_thread_ticks() {
  # utime + stime of the process's first thread, in clock ticks.
  awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat" 2>/dev/null || echo 0
}

echo "run  window(s)  painted(s)  streams-open(s)  all-graphs-loaded(s)"
for run in $(seq 1 "$runs"); do
  cp "$home/stored.settings" "$home/.Tevalon64/Tevalon64.settings"
  t0=$(now)
  HOME="$home" "$program" >/dev/null 2>"$home/stderr" &
  pid=$!
  window="" ; t_window="" ; t_painted="" ; t_open="" ; t_loaded=""
  while [[ -z "$t_loaded" ]] && kill -0 "$pid" 2>/dev/null; do
    if (( $(echo "$(now) - $t0 > 60" | bc) )); then
      echo "run $run: no start within 60 s" >&2
      break
    fi
    if [[ -z "$window" ]]; then
      window=$(xdotool search --onlyvisible --name '^Tevalon$' 2>/dev/null | tail -1 || true)
      [[ -n "$window" ]] && t_window=$(now)
    elif [[ -z "$t_painted" ]]; then
      # The window is made anew when it takes the native title bar: look at the newest.
      window=$(xdotool search --onlyvisible --name '^Tevalon$' 2>/dev/null | tail -1 || true)
      [[ -n "$window" ]] && painted "$window" && t_painted=$(now)
    elif [[ -z "$t_open" ]]; then
      all_open && { t_open=$(now); ticks=$(main_thread_ticks "$pid"); }
    else
      # The graphs are loaded (and every stream plays) once the main thread, which creates
      # the plug-ins, has gone idle: less than one clock tick of CPU in 100 ms (so this
      # figure is up to 0.1 s late).
      sleep 0.1
      now_ticks=$(main_thread_ticks "$pid")
      if (( now_ticks - ticks < 1 )); then
        t_loaded=$(now)
      fi
      ticks=$now_ticks
      continue
    fi
    sleep 0.01
  done
  printf '%3d  %9.3f  %10.3f  %15.3f  %20.3f\n' "$run" \
    "$(echo "$t_window - $t0" | bc)" "$(echo "$t_painted - $t0" | bc)" \
    "$(echo "$t_open - $t0" | bc)" "$(echo "$t_loaded - $t0" | bc)"
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
done
