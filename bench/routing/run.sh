#!/usr/bin/env bash
# The routing benchmark: route_bench (1000 random pairs: found / connected, route
# time / quickest time, search time / in-memory Dijkstra time) on every extract of
# ../shared/data/osm and on three inputs made here that the tests never see (an
# osmium extract cut, a merge of two extracts, the hand-made grid of worst_case.py),
# then one `varnel-map route` process against routino's router (planetsplitter +
# routino-router --quickest --profile=motorcar) on the longest pair of each input.
# Usage: bench/routing/run.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
pairs=${2:-1000}
data=../shared/data/osm
tmp=$(mktemp -d /tmp/varnel-route-run-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
inputs=()
for f in "$data"/*; do [ -f "$f" ] && inputs+=("$f"); done
if command -v osmium >/dev/null && [ -f "$data/liechtenstein.osm.pbf" ]; then
  osmium extract -b 9.47,47.04,9.60,47.16 "$data/liechtenstein.osm.pbf" -o "$tmp/liechtenstein-south.osm.pbf" 2>/dev/null
  inputs+=("$tmp/liechtenstein-south.osm.pbf")
fi
if command -v osmium >/dev/null && [ -f "$data/lauf-200115.osm.pbf" ] && [ -f "$data/munchen.osm.pbf" ]; then
  osmium merge "$data/lauf-200115.osm.pbf" "$data/munchen.osm.pbf" -o "$tmp/lauf+munchen.osm.pbf" 2>/dev/null
  inputs+=("$tmp/lauf+munchen.osm.pbf")
fi
python3 bench/routing/worst_case.py 60 > "$tmp/worst-grid.osm"
inputs+=("$tmp/worst-grid.osm")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for f in "${inputs[@]}"; do
  echo "== $f"
  out=$("$build/bench/routing/route_bench" "$f" "$pairs")
  echo "$out" | grep -v '^  not found' || true
  pair=$(echo "$out" | awk '/^pair /{print $2, $3, $4, $5}')
  [ -n "$pair" ] || continue
  read -r lon1 lat1 lon2 lat2 <<<"$pair"
  mkdir -p "$tmp/v" "$tmp/r"
  rm -rf "$tmp/v"/* "$tmp/r"/*
  "$build/tools/varnel-map/varnel-map" build "$f" -o "$tmp/v" -q
  planetsplitter --dir="$tmp/r" --tagging=/usr/share/routino/tagging.xml "$f" >/dev/null 2>&1 || { echo "planetsplitter failed"; continue; }
  ms() {  # wall-clock ms of one run of the command, "fail" when it exits non-zero
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo fail; return; }
    echo "$EPOCHREALTIME $t0" | awk '{printf "%.1f\n", ($1 - $2) * 1000}'
  }
  tv=$(for i in 1 2 3 4 5 6 7; do ms "$build/tools/varnel-map/varnel-map" route "$tmp/v/varnel/map" $lon1 $lat1 $lon2 $lat2; done | median)
  tr=$(for i in 1 2 3 4 5 6 7; do ms routino-router --dir="$tmp/r" --profiles=/usr/share/routino/profiles.xml --quickest --profile=motorcar --output-none --quiet --lon1=$lon1 --lat1=$lat1 --lon2=$lon2 --lat2=$lat2; done | median)
  echo "one process on the longest pair $pair: varnel-map route ${tv} ms, routino-router ${tr} ms (median of 7, wall clock)"
done
