#!/usr/bin/env bash
# Benchmarks of the map download and the place index, each against a standard
# tool doing the same work, in one run (best and median wall time of RUNS runs each):
#   1. varnel-map index sort of a 1,000,000-record index  vs  LC_ALL=C sort -f
#   2. varnel-map index search, QUERIES prefixes           vs  look -f, same file
#   3. the sort of the place index inside varnel-map build: its share of the import
#      of a real extract and of 8 shifted copies of it (bench/import's inputs)
#   4. varnel-map fetch of a 50 MB map file from nginx     vs  curl -o
#      (a whole map of one cell, made by big_map: fetch installs only real maps)
# The data is generated below the build tree (build/bench-net) and removed after.
#
#   bench/net/run.sh [RUNS] [QUERIES]     default: 5 runs, 300 queries
# VARNEL_MAP names another varnel-map to measure (an older build, say).
# On a shared machine pin it, e.g. taskset -c 8-11 bench/net/run.sh (sort -f then
# sorts with as many threads as it is given processors).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
queries=${2:-300}
tool=${VARNEL_MAP:-$PWD/build/tools/varnel-map/varnel-map}
big_map=$PWD/build/bench/net/big_map
for need in "$tool" "$big_map" /usr/bin/python3 /usr/sbin/nginx curl look; do
  if ! command -v "$need" >/dev/null; then
    echo "run.sh: $need is missing (scripts/setup installs the packages, scripts/build the tool)" >&2
    exit 1
  fi
done
work=$PWD/build/bench-net
rm -rf "$work"
mkdir -p "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# best NAME COMMAND...: the best and the median wall time of $runs runs, printed and
# kept in $best and $median.
best() {
  local name=$1
  shift
  local times=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    times="$times $(awk "BEGIN{print $t1 - $t0}")"
  done
  read -r best median < <(echo $times | tr ' ' '\n' | sort -g | awk '{t[NR] = $1} END{print t[1], t[int((NR + 1) / 2)]}')
  printf '  %-44s %8.3f s (median %.3f)\n' "$name" "$best" "$median"
}
# ratio OURS_BEST OURS_MEDIAN THEIRS_BEST THEIRS_MEDIAN TEXT
ratio() { awk "BEGIN{printf \"  ratio %.2f, of the medians %.2f (%s)\\n\", $1 / $3, $2 / $4, \"$5\"}"; }

# A raw index of one million records: place and street names over a vocabulary,
# many repeated, in random order, as the import appends them.
/usr/bin/python3 - "$work/raw.mapidx" "$work/queries" "$queries" <<'EOF'
import random, sys
random.seed(42)
stems = ["Haupt", "Bahnhof", "Schul", "Kirch", "Linden", "Garten", "Berg", "Wald", "Mühl", "Dorf", "Eichen",
         "Birken", "Rosen", "Wiesen", "Feld", "Sonnen", "Kastanien", "Ahorn", "Tannen", "Buchen", "Kloster"]
tails = ["straße", "weg", "gasse", "platz", "ring", "allee", "hausen", "bach", "dorf", "heim", "au", "berg"]
out = bytearray()
names = []
for i in range(1000000):
    name = random.choice(stems) + random.choice(tails)
    if random.random() < 0.6:
        name += " " + str(random.randrange(1000))
    if random.random() < 0.3:
        name = name.upper() if random.random() < 0.5 else name.lower()
    place = random.choice(stems) + random.choice(tails[6:])
    names.append(name)
    rec = "%s\0%s\0%d %f %f\n" % (name, place, 1000000 + i, random.uniform(5, 15), random.uniform(45, 55))
    out += rec.encode()
open(sys.argv[1], "wb").write(out)
with open(sys.argv[2], "w") as q:
    for _ in range(int(sys.argv[3])):
        n = random.choice(names)
        q.write(n[: random.randrange(3, len(n) + 1)] + "\n")
EOF
echo "index: $(wc -c <"$work/raw.mapidx") bytes, 1000000 records; best of $runs runs"

echo "1. sort"
mkdir -p "$work/idx"
sort_ours() { cp "$work/raw.mapidx" "$work/idx/search.mapidx" && "$tool" index sort "$work/idx"; }
sort_theirs() { cp "$work/raw.mapidx" "$work/sorted.txt" && LC_ALL=C sort -f -o "$work/sorted.txt" "$work/sorted.txt"; }
best "cp + varnel-map index sort" sort_ours
ours=$best ours_m=$median
best "cp + LC_ALL=C sort -f" sort_theirs
ratio "$ours" "$ours_m" "$best" "$median" "varnel / sort -f; goal: at most 1"
best "cp alone (both include it)" cp "$work/raw.mapidx" "$work/copy"

echo "2. search ($queries prefixes, one process per query; folding, later words, side file made by the first)"
search_ours() { while IFS= read -r q; do "$tool" index search "$work/idx" "$q"; done <"$work/queries"; }
search_theirs() { while IFS= read -r q; do look -f "$q" "$work/idx/search.mapidx" || true; done <"$work/queries"; }
best "varnel-map index search (32 results)" search_ours
ours=$best ours_m=$median
best "look -f (every match)" search_theirs
theirs=$best
ratio "$ours" "$ours_m" "$best" "$median" "varnel / look -f; goal: at most 1"
# The same loops doing nothing but starting each program: what remains is the search.
start_ours() { while IFS= read -r q; do "$tool" index search "$work/empty" "$q" 2>/dev/null || true; done <"$work/queries"; }
start_theirs() { while IFS= read -r q; do look -f "$q" "$work/empty/search.mapidx" || true; done <"$work/queries"; }
mkdir -p "$work/empty" && printf '~\0\0001 0.000000 0.000000\n' >"$work/empty/search.mapidx"
best "  start-up alone: varnel-map on a one-record index" start_ours
so=$best
best "  start-up alone: look -f on the same file" start_theirs
st=$best
awk "BEGIN{printf \"  less start-up: varnel %.1f ms, look -f %.1f ms a query\\n\", ($ours - $so) * 1000 / $queries, ($theirs - $st) * 1000 / $queries}"
none_ours=0 none_theirs=0
while IFS= read -r q; do
  [ "$("$tool" index search "$work/idx" "$q" --max 1 | head -c 1 | wc -c)" -gt 0 ] || none_ours=$((none_ours + 1))
  [ "$(look -f "$q" "$work/idx/search.mapidx" | head -c 1 | wc -c)" -gt 0 ] || none_theirs=$((none_theirs + 1))
done <"$work/queries"
echo "  queries that found nothing: varnel $none_ours, look -f $none_theirs (of $queries)"

echo "3. the sorted index in the import (varnel-map build -v, best of $runs)"
extract=../shared/data/osm/liechtenstein.osm.pbf
shift_copy=build/bench/import/shift_copy
if [ ! -f "$extract" ] || [ ! -x "$shift_copy" ] || ! command -v osmium >/dev/null; then
  echo "  skipped: needs $extract, $shift_copy and osmium"
else
  input=$extract data=build/bench/import/data
  mkdir -p "$data"
  . bench/import/copies.sh
  x8=$(copies_of 8)
  for in in "$extract" "$x8"; do
    bw="" bs=""
    for _ in $(seq "$runs"); do
      rm -rf "$work/imp"
      t0=$(now)
      "$tool" build -v "$in" -o "$work/imp" 2>"$work/imp.log" >/dev/null
      t1=$(now)
      w=$(awk "BEGIN{print $t1 - $t0}")
      s=$(sed -n 's/.*import: the place index sorted in \([0-9.]*\) s.*/\1/p' "$work/imp.log")
      if [ -z "$bw" ] || awk "BEGIN{exit !($w < $bw)}"; then bw=$w bs=$s; fi
    done
    recs=$(wc -l <"$work/imp/varnel/map/search.mapidx")
    awk -v n="$(basename "$in")" -v w="$bw" -v s="$bs" -v r="$recs" \
      'BEGIN{printf "  %-32s import %6.2f s, sort %6.3f s of %d records: %4.1f %% (goal: at most 10 %%)\n", n, w, s, r, 100 * s / w}'
  done
fi

echo "4. download of a 50 MB file from nginx on loopback"
mkdir -p "$work/root/varnel/map" "$work/nginx/tmp" "$work/dl"
"$big_map" "$work/root/varnel/map" 11.18 48.73 50 >/dev/null 2>"$work/big_map.err" || { cat "$work/big_map.err" >&2; exit 1; }
echo "  map file: $(wc -c <"$work/root/varnel/map/mlon191lat228.mapdata") bytes, 6400 blocks of cell 11E 48N"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
n=$work/nginx
cat >"$n/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1; error_log $n/error.log; pid $n/nginx.pid;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $n/tmp; proxy_temp_path $n/tmp; fastcgi_temp_path $n/tmp;
  uwsgi_temp_path $n/tmp; scgi_temp_path $n/tmp; sendfile on;
  server { listen 127.0.0.1:$port; root $work/root; } }
EOF
/usr/sbin/nginx -p "$n" -c "$n/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
fetch_ours() { "$tool" fetch "127.0.0.1:$port" 11.18 48.73 -o "$work/dl"; }
fetch_theirs() { curl -s -f -o "$work/dl/curl.mapdata" "http://127.0.0.1:$port/varnel/map/mlon191lat228.mapdata"; }
best "varnel-map fetch" fetch_ours
ours=$best ours_m=$median
cmp "$work/dl/mlon191lat228.mapdata" "$work/root/varnel/map/mlon191lat228.mapdata"
best "curl -o" fetch_theirs
ratio "$ours" "$ours_m" "$best" "$median" "varnel / curl; goal: at most 2"
awk "BEGIN{printf \"  throughput %.0f MB/s (varnel)\\n\", 50 / $ours}"

