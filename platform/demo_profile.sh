#!/usr/bin/env bash
# Builds the demo map and a demo profile that never touches the user's own files:
#   platform/demo_profile.sh VARNEL_MAP SRCDIR OUTDIR
# OUTDIR/server/varnel/map/  the imported demo map (*.mapdata, search.mapidx)
# OUTDIR/home/               HOME of the demo: Documents/Varnel/config.cfg points the
#                            data directory at the demo map and the view at the town
# Prints "lon lat minlon minlat maxlon maxlat": the view centre (the first town or
# city of the extract, else its middle) and the extract's bounds.
# DEMO_OSM=FILE imports another extract instead.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 VARNEL_MAP SRCDIR OUTDIR" >&2
  exit 2
fi
varnel_map=$1
src=$2
out=$3
osm="${DEMO_OSM:-$src/demo/varnel-demo.osm}"
# Without the demo extract, the small fixture map of the map tests stands in.
fixture=$(dirname "$varnel_map")/../../tests/map/map_fixture_writer
if [ ! -f "$osm" ] && [ ! -x "$fixture" ]; then
  echo "demo_profile: neither $osm nor $fixture exists" >&2
  exit 3
fi

# DEMO_IMPORTED=1: OUTDIR/server already holds the imported map (scripts/import-demo).
[ "${DEMO_IMPORTED:-0}" = 1 ] || rm -rf "$out/server"
rm -rf "$out/home"
mkdir -p "$out/server/varnel/map" "$out/home/Documents/Varnel" "$out/home/.config"
scale=0.004
if [ -f "$osm" ]; then
  if [ "${DEMO_IMPORTED:-0}" != 1 ]; then
    "$varnel_map" build "$osm" -o "$out/server" -q >"$out/import.log" 2>&1 || {
      echo "demo_profile: import failed, see $out/import.log" >&2
      exit 1
    }
  fi
  # The view centre: the middle of the file's bounds, else of its data.
  read -r minlon minlat maxlon maxlat < <(
    sed -n 's/.*<bounds[^>]*minlat="\([^"]*\)"[^>]*minlon="\([^"]*\)"[^>]*maxlat="\([^"]*\)"[^>]*maxlon="\([^"]*\)".*/\2 \1 \4 \3/p' "$osm" | head -1
  ) || true
  if [ -z "${minlon:-}" ]; then
    bbox=$(osmium fileinfo -e -g data.bbox "$osm")  # "(minlon,minlat,maxlon,maxlat)"
    read -r minlon minlat maxlon maxlat < <(echo "$bbox" | tr -d '()' | tr ',' ' ')
  fi
else
  echo "demo_profile: $osm is missing, using the fixture map" >&2
  "$fixture" "$out/server/varnel/map" >"$out/import.log" 2>&1
  rm -f "$out/server/varnel/map/logfile.txt"
  minlon=13.3875 minlat=52.5 maxlon=13.4125 maxlat=52.525  # its four blocks
  scale=0.005
fi
lon=$(awk -v a="$minlon" -v b="$maxlon" 'BEGIN { printf "%.6f", (a + b) / 2 }')
lat=$(awk -v a="$minlat" -v b="$maxlat" 'BEGIN { printf "%.6f", (a + b) / 2 }')
# Better than the middle of the extract: the first town or city in it (OSM XML only).
if [ -f "$osm" ]; then
  town=$(awk '
    /<node / { lat = ""; lon = ""
               if (match($0, /lat="[^"]*"/)) lat = substr($0, RSTART + 5, RLENGTH - 6)
               if (match($0, /lon="[^"]*"/)) lon = substr($0, RSTART + 5, RLENGTH - 6) }
    /<\/node>/ { lat = "" }
    /k="place" v="(town|city)"/ && lat != "" { printf "%.6f %.6f\n", lon, lat; exit }' "$osm" 2>/dev/null || true)
  [ -n "$town" ] && read -r lon lat <<<"$town"
fi

# An explicit documents folder, so a user-dirs setting of the real user never applies.
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' >"$out/home/.config/user-dirs.dirs"
cat >"$out/home/Documents/Varnel/config.cfg" <<CFG
# demo profile of varnel
datapath=$(cd "$out/server/varnel/map" && pwd)/
view_lon=$lon
view_lat=$lat
view_scale=$scale
gpsf_log=0
CFG
echo "$lon $lat $minlon $minlat $maxlon $maxlat"
