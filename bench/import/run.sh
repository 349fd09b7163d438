#!/usr/bin/env bash
# Import benchmark: varnel-map build against osmium add-locations-to-ways (the
# cost of only reading the data and locating the nodes of its ways) on 1, 8 and 32
# copies of an extract, each copy moved 1 degree east of the one before and given
# ids of its own, merged with osmium merge. The inputs are made in the build tree
# on the first run (never committed). Reports the best wall time of RUNS runs,
# its peak memory (/usr/bin/time -v), the output size and the ratios to osmium;
# Navit's maptool on the single extract where it is installed.
#
#   bench/import/run.sh [EXTRACT.osm.pbf] [RUNS] [COPIES...]
#   default: ../shared/data/osm/liechtenstein.osm.pbf, best of 3, copies 1 8 32
#   VARNEL_MAP=PATH measures that varnel-map instead of the one of the build tree
set -euo pipefail
cd "$(dirname "$0")/../.."
input=${1:-../shared/data/osm/liechtenstein.osm.pbf}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
copies=("$@")
[ ${#copies[@]} -gt 0 ] || copies=(1 8 32)
tool=${VARNEL_MAP:-build/tools/varnel-map/varnel-map}  # another build to compare: VARNEL_MAP=path
shift_copy=build/bench/import/shift_copy
if [ ! -f "$input" ]; then
  echo "run.sh: no input $input (the shared data is not here)" >&2
  exit 0
fi
for t in "$tool" "$shift_copy"; do
  if [ ! -x "$t" ]; then
    echo "run.sh: $t is missing; run scripts/build first" >&2
    exit 1
  fi
done
for c in /usr/bin/time osmium; do
  if ! command -v "$c" >/dev/null; then
    echo "run.sh: $c is missing (Debian packages time, osmium-tool)" >&2
    exit 1
  fi
done
data=build/bench/import/data
mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/import/copies.sh

# measure OUTPUT COMMAND...: sets wall (s), peak (MB) and size (bytes) of the best of $runs runs.
measure() {
  local out=$1
  shift
  wall="" peak=""
  for _ in $(seq "$runs"); do
    rm -rf "$out"
    if ! /usr/bin/time -v "$@" >"$work/log" 2>&1; then
      echo "failed: $*" >&2
      tail -5 "$work/log" >&2
      exit 1
    fi
    local t m
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/log")
    m=$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' "$work/log")
    if [ -z "$wall" ] || awk "BEGIN{exit !($t < $wall)}"; then wall=$t; peak=$m; fi
  done
  size=$(du -sb "$out" 2>/dev/null | cut -f1)
}

echo "input: $input, best of $runs runs, $(nproc) cores"
printf '%-7s %-30s %9s %10s %12s %8s %8s\n' copies program wall "peak MB" output "t/osm" "mem/osm"
for n in "${copies[@]}"; do
  in=$(copies_of "$n")
  measure "$work/located.osm.pbf" osmium add-locations-to-ways -O -o "$work/located.osm.pbf" "$in"
  ow=$wall om=$peak
  printf '%-7s %-30s %8.2fs %10.1f %12s\n' "x$n" "osmium add-locations-to-ways" "$ow" "$om" "$size"
  measure "$work/varnel" "$tool" build -q "$in" -o "$work/varnel"
  printf '%-7s %-30s %8.2fs %10.1f %12s %8.2f %8.2f\n' "x$n" "varnel-map build" "$wall" "$peak" "$size" \
    "$(awk "BEGIN{print $wall / $ow}")" "$(awk "BEGIN{print $peak / $om}")"
done
if command -v maptool >/dev/null; then
  measure "$work/navit.bin" maptool -U --protobuf -i "$input" "$work/navit.bin"
  printf '%-7s %-30s %8.2fs %10.1f %12s\n' x1 "maptool -U --protobuf" "$wall" "$peak" "$size"
fi
