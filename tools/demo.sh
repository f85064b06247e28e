#!/bin/bash
# The main job against the stand-in broadcaster: build snemko, start the
# stand-in, download the default show's metadata, recording, subtitles and
# thumbnail, record half a minute of a live channel, stop the stand-in.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${SNEMKO_DEMO_BUILD:-$src/build}"
out="${1:-$src/demo-out}"

cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target snemko >/dev/null
snemko="$build/snemko"
api_host="$(sed -n 's/^SNEMKO_API_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
port="${api_host##*:}"
[[ "$port" == "$api_host" ]] && port=80

mkdir -p "$out"
log="$out/standin.log"
python3 "$src/tools/standin.py" --port "$port" --log "$out/requests.log" >"$log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s "$log" ]] && break; sleep 0.1; done
head -n 1 "$log"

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
