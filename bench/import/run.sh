#!/usr/bin/env bash
# Import benchmark on copies of an extract, each moved 1 degree east of the one
# before and given ids of its own, merged with osmium merge (made in the build
# tree on the first run, never committed). For each number of copies:
#   osmium fileinfo -e                      only decoding the file
#   osmium add-locations-to-ways -i flex_mem / sparse_file_array
#                                           reading and locating the nodes of the ways
#   varnel-map build --index memory / sparse_file_array
# and on the largest input also varnel-map build --memory 1024 and four --cells
# parts run with parallel -j4 (then merged) against one whole build.
# Reports the best wall time of RUNS runs with its CPU time and peak memory
# (/usr/bin/time -v) and the ratios the goals name. The machine may be shared:
# compare the ratios of one run, not figures of different runs.
#
#   bench/import/run.sh [EXTRACT.osm.pbf] [RUNS] [COPIES...]
#   default: ../shared/data/osm/liechtenstein.osm.pbf, best of 3, copies 32 128
#   VARNEL_MAP=PATH measures that varnel-map instead of the one of the build tree
set -euo pipefail
cd "$(dirname "$0")/../.."
input=${1:-../shared/data/osm/liechtenstein.osm.pbf}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
copies=("$@")
[ ${#copies[@]} -gt 0 ] || copies=(32 128)
tool=$(realpath "${VARNEL_MAP:-build/tools/varnel-map/varnel-map}")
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
for c in /usr/bin/time osmium parallel; do
  if ! command -v "$c" >/dev/null; then
    echo "run.sh: $c is missing (Debian packages time, osmium-tool, parallel)" >&2
    exit 1
  fi
done
data=build/bench/import/data
mkdir -p "$data"
work=$(realpath "$(mktemp -d -p "$data")")
trap 'rm -rf "$work"' EXIT

. bench/import/copies.sh

# measure OUTPUT COMMAND...: sets wall, cpu (s) and peak (MB) of the best of $runs runs.
measure() {
  local out=$1
  shift
  wall="" peak="" cpu=""
  for _ in $(seq "$runs"); do
    rm -rf "$out"
    if ! /usr/bin/time -v "$@" >"$work/log" 2>&1; then
      echo "failed: $*" >&2
      tail -5 "$work/log" >&2
      exit 1
    fi
    local t m c
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/log")
    m=$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' "$work/log")
    c=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/log")
    if [ -z "$wall" ] || awk "BEGIN{exit !($t < $wall)}"; then wall=$t; peak=$m; cpu=$c; fi
  done
}

row() {  # NAME [RATIO_LABEL RATIO]...
  local name=$1
  shift
  printf '%-7s %-44s %8.2fs %8.2fs %9.1f' "x$n" "$name" "$wall" "$cpu" "$peak"
  while [ $# -ge 2 ]; do
    printf '  %s %.2f' "$1" "$2"
    shift 2
  done
  printf '\n'
}

ratio() { awk "BEGIN{print $1 / $2}"; }

echo "input: $input, best of $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-44s %9s %9s %9s\n' copies program wall cpu "peak MB"
for n in "${copies[@]}"; do
  in=$(copies_of "$n")
  measure "$work/none" osmium fileinfo -e "$in"
  fw=$wall
  row "osmium fileinfo -e"
  declare -A ow om
  for ix in flex_mem sparse_file_array; do
    measure "$work/located.osm.pbf" osmium add-locations-to-ways -i "$ix" -O -o "$work/located.osm.pbf" "$in"
    ow[$ix]=$wall om[$ix]=$peak
    row "osmium add-locations-to-ways -i $ix"
  done
  for ix in memory sparse_file_array; do
    peer=$([ "$ix" = memory ] && echo flex_mem || echo "$ix")
    measure "$work/varnel" "$tool" build -q --index "$ix" "$in" -o "$work/varnel"
    row "varnel-map build --index $ix" "t/alw" "$(ratio "$wall" "${ow[$peer]}")" \
      "mem/alw" "$(ratio "$peak" "${om[$peer]}")" "t/fileinfo" "$(ratio "$wall" "$fw")"
  done
  [ "$n" = "${copies[-1]}" ] || continue
  measure "$work/varnel" "$tool" build -q "$in" -o "$work/varnel"
  whole=$wall
  row "varnel-map build"
  measure "$work/varnel" "$tool" build -q --memory 1024 "$in" -o "$work/varnel"
  row "varnel-map build --memory 1024" "t/unlimited" "$(ratio "$wall" "$whole")"
  # Four bands of whole cell columns: the copies lie at 9 + k degrees east.
  lon0=$(osmium fileinfo -e -g data.bbox "$in" | tr -d '()' | cut -d, -f1 | cut -d. -f1)
  bands=()
  for k in 0 1 2 3; do bands+=("$((lon0 + n * k / 4)) -90 $((lon0 + n * (k + 1) / 4)) 89.9"); done
  measure "$work/parts" parallel -j4 --colsep ' ' "$tool" build -q --cells {1} {2} {3} {4} "$in" -o "$work/parts/{#}" \
    ::: "${bands[@]}"
  row "4 x build --cells, parallel -j4" "t/whole" "$(ratio "$wall" "$whole")"
  measure "$work/merged" "$tool" merge -q "$work/merged" "$work/parts/1" "$work/parts/2" "$work/parts/3" "$work/parts/4"
  row "merge of the 4 parts"
  cmp -s <(cd "$work/varnel" && find . -type f -name '*.mapdata' -exec md5sum {} + | sort) \
    <(cd "$work/merged" && find . -type f -name '*.mapdata' -exec md5sum {} + | sort) ||
    echo "the merged map files differ from the whole build" >&2
done
if command -v maptool >/dev/null; then
  n=1
  # maptool leaves files of its own in the directory it runs in: the work directory.
  input=$(realpath "$input")
  (cd "$work" && measure "$work/navit.bin" maptool -U --protobuf -i "$input" "$work/navit.bin" && row "maptool -U --protobuf (one extract)")
fi
