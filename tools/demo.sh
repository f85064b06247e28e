#!/bin/bash
# The main job against the stand-in broadcaster: build snemko (without the
# tests, in a build directory of its own), start the stand-in, download the
# default show's metadata, recording, subtitles and thumbnail, record half a
# minute of a live channel, print the live summary, stop the stand-in.
#
#   tools/demo.sh [OUTPUT_DIRECTORY]
#
# SNEMKO_DEMO_BUILD  the build directory (default build-demo in the checkout)
# SNEMKO_DEMO_PORT   the stand-in's port, built into snemko as its API and
#                    web host 127.0.0.1:PORT (default: what the build
#                    directory has; for a new one the free port that
#                    tools/free_port.py gives it, as a configure would)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${SNEMKO_DEMO_BUILD:-$src/build-demo}"

# An empty output directory, so that what is listed at the end is this run's.
# The default one is the demo's own and is emptied; a given one must be empty
# or new, since the files in it are the user's. It is made or emptied only
# once the port is known to be free.
if (($# > 0)); then
  out="$1"
  if [[ -e "$out" && ! -d "$out" ]]; then
    echo "demo: $out is no directory" >&2
    exit 1
  fi
  if [[ -d "$out" && -n "$(ls -A "$out")" ]]; then
    echo "demo: $out is not empty; give a new or empty directory (its files stay as they are)" >&2
    exit 1
  fi
else
  out="$src/demo-out"
fi

# The port: the one asked for, else the build directory's, else the one a
# first configure of that directory would take. The build directory is
# configured only after the port check, so that a refused run leaves its
# settings as they were.
hosts=()
if [[ -n "${SNEMKO_DEMO_PORT:-}" ]]; then
  hosts=("-DSNEMKO_API_HOST=127.0.0.1:$SNEMKO_DEMO_PORT" "-DSNEMKO_WEB_HOST=127.0.0.1:$SNEMKO_DEMO_PORT")
  api_host="127.0.0.1:$SNEMKO_DEMO_PORT"
elif [[ -f "$build/CMakeCache.txt" ]]; then
  api_host="$(sed -n 's/^SNEMKO_API_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
else
  api_host="127.0.0.1:$(python3 "$src/tools/free_port.py" "$build")"
  hosts=("-DSNEMKO_API_HOST=$api_host" "-DSNEMKO_WEB_HOST=$api_host")
fi
port="${api_host##*:}"
[[ "$port" == "$api_host" ]] && port=80

port_taken() {
  echo "demo: port $port on 127.0.0.1 is taken, so the stand-in cannot listen there." >&2
  echo "demo: run it on another port: SNEMKO_DEMO_PORT=PORT $0 (or cmake -S $src -B $build -DSNEMKO_API_HOST=127.0.0.1:PORT -DSNEMKO_WEB_HOST=127.0.0.1:PORT)" >&2
  exit 1
}

# Checked before the build, so that a taken port costs no time; bound the
# way the stand-in binds (SO_REUSEADDR), so a closing connection does not
# count, a listener or a bound socket does.
python3 - "$port" <<'EOF' || port_taken
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF

if (($# > 0)); then
  mkdir -p "$out"
else
  rm -rf "$out"
  mkdir "$out"
fi
out="$(cd "$out" && pwd)"
cmake -S "$src" -B "$build" -DSNEMKO_TESTS=OFF "${hosts[@]}" >/dev/null

cmake --build "$build" -j"$(nproc)" --target snemko >/dev/null
snemko="$build/snemko"

log="$out/standin.out"
python3 "$src/tools/standin.py" --port "$port" --log "$out/requests.log" >"$log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null || true' EXIT
# Ours listens when it has said so on its first line and is still running:
# it prints that line only after it has bound and is listening.
want="stand-in broadcaster listening on http://127.0.0.1:$port"
for _ in $(seq 100); do
  kill -0 "$standin" 2>/dev/null || break
  [[ "$(head -n 1 "$log")" == "$want" ]] && break
  sleep 0.1
done
if ! kill -0 "$standin" 2>/dev/null || [[ "$(head -n 1 "$log")" != "$want" ]]; then
  cat "$log" >&2
  grep -q "cannot listen" "$log" && port_taken
  echo "demo: the stand-in (process $standin) did not start listening on port $port" >&2
  exit 1
fi
echo "$want (process $standin)"

cd "$out"
for mode in m o p s; do
  echo "== snemko $mode"
  "$snemko" "$mode" 2>"snemko-$mode.log" || { echo "snemko $mode failed, see $out/snemko-$mode.log"; exit 1; }
done
echo "== snemko z slo1 slo1 0 30 (half a minute)"
"$snemko" z slo1 slo1 0 30 >live-summary.txt 2>snemko-z.log || { echo "snemko z failed, see $out/snemko-z.log"; exit 1; }

echo
echo "Files in $out:"
ls -l "$out" "$out/slo1"
echo
echo "Live summary ($out/live-summary.txt):"
cat live-summary.txt
