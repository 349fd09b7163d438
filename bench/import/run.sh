#!/usr/bin/env bash
# Import benchmark: varnel-map build on a real extract, side by side with Navit's
# maptool (a peer that converts the same data to its own map format) and with
# osmium add-locations-to-ways (the cost of only reading the data and locating its
# nodes). Reports wall time, peak memory (/usr/bin/time -v) and output size.
#
#   bench/import/run.sh [EXTRACT.osm.pbf] [RUNS]
#   default: ../shared/data/osm/liechtenstein.osm.pbf, best of 3 runs
set -euo pipefail
cd "$(dirname "$0")/../.."
input=${1:-../shared/data/osm/liechtenstein.osm.pbf}
runs=${2:-3}
tool=build/tools/varnel-map/varnel-map
if [ ! -f "$input" ]; then
  echo "run.sh: no input $input (the shared data is not here)" >&2
  exit 0
fi
if [ ! -x "$tool" ]; then
  echo "run.sh: $tool is missing; run scripts/build first" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "run.sh: /usr/bin/time is missing (Debian package time)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME OUTPUT COMMAND...: best wall time of $runs runs, its peak memory.
measure() {
  local name=$1 out=$2
  shift 2
  local best_t="" best_m=""
  for _ in $(seq "$runs"); do
    rm -rf "$out"
    if ! (cd "$work" && /usr/bin/time -v "$@") >"$work/log" 2>&1; then
      printf '%-28s failed (see below)\n' "$name"
      tail -5 "$work/log"
      return
    fi
    local t m
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/log")
    m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/log")
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_m=$m; fi
  done
  local size
  size=$(du -sb "$out" 2>/dev/null | cut -f1)
  printf '%-28s %8.2f s %9.1f MB %12s bytes\n' "$name" "$best_t" "$(awk "BEGIN{print $best_m/1024}")" "${size:-?}"
}

echo "input: $input ($(stat -c %s "$input") bytes), best of $runs runs"
printf '%-28s %10s %12s %18s\n' "" "wall" "peak RSS" "output"
measure "varnel-map build" "$work/varnel" "$PWD/$tool" build -q "$(realpath "$input")" -o "$work/varnel"
if command -v osmium >/dev/null; then
  measure "osmium add-locations-to-ways" "$work/located.osm.pbf" \
    osmium add-locations-to-ways -O -o "$work/located.osm.pbf" "$(realpath "$input")"
else
  echo "osmium: not installed (Debian package osmium-tool)"
fi
if command -v maptool >/dev/null; then
  measure "maptool -U --protobuf" "$work/navit.bin" maptool -U --protobuf -i "$(realpath "$input")" "$work/navit.bin"
else
  echo "maptool: not installed (Debian package maptool)"
fi
