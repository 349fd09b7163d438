#!/usr/bin/env bash
# Peak memory of the program browsing a whole map: starts varnel under Xvfb on the
# demo profile (or DEMO_OSM=FILE), puts the view at the south-west corner, pans row by
# row with taps across the whole extract, then closes the window. Also reports the
# CPU time an idle window takes over 5 s. Run by hand, not by ctest (DEMO_OSM=FILE,
# PAN_SCALE=0.01 for a large extract):
#   bench/platform/pan_memory.sh build/platform/varnel build/tools/varnel-map/varnel-map \
#     build/tools/x11_close/x11_close .
set -euo pipefail
varnel=$(realpath "$1") varnel_map=$(realpath "$2") x11_close=$(realpath "$3") src=$(realpath "$4")
work=$(mktemp -d /tmp/varnel-pan-XXXXXX)
trap '[ -n "${PAN_KEEP:-}" ] || rm -rf "$work"' EXIT
view=$("$src/scripts/demo" --profile "$work" --tool "$varnel_map" ${DEMO_OSM:+--osm "$DEMO_OSM"})
read -r lon lat minlon minlat maxlon maxlat <<<"$view"
cfg="$work/home/Documents/Varnel/config.cfg"
sed -i "s/^view_lon=.*/view_lon=$minlon/; s/^view_lat=.*/view_lat=$minlat/" "$cfg"
# PAN_SCALE=km-per-pixel pans a large extract in fewer steps (every block still loads).
[ -n "${PAN_SCALE:-}" ] && sed -i "s/^view_scale=.*/view_scale=$PAN_SCALE/" "$cfg"
scale=$(sed -n 's/^view_scale=//p' "$cfg")
# The window's drawing area starts 19 px below the screen's top (the menu bar); in
# its coordinates a tap at (220, 160) moves the view 100 px east, at (20, 160) 100 px
# west, and at (120, 40), just below the button bar, 120 px north.
cols=$(awk -v a="$minlon" -v b="$maxlon" -v la="$minlat" -v s="$scale" \
  'BEGIN { km = (b - a) * 111.2 * cos(la * 3.14159265 / 180); printf "%d", km / (100 * s) + 1 }')
rows=$(awk -v a="$minlat" -v b="$maxlat" -v s="$scale" 'BEGIN { printf "%d", (b - a) * 111.2 / (120 * s) + 1 }')
echo "extract $minlon,$minlat .. $maxlon,$maxlat; $cols columns x $rows rows of taps at scale $scale"
mkdir -p "$work/run" && chmod 700 "$work/run"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 x11_close=$2 work=$3 cols=$4 rows=$5
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
/usr/bin/time -v -o "$work/time.txt" "$varnel" >"$work/varnel.out" 2>&1 &
for _ in $(seq 50); do
  wid=$(xdotool search --name '^Varnel$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
pid=$(pgrep -n -f "^$varnel" || true)
if [ -z "$pid" ] || [ -z "${wid:-}" ]; then
  echo "pan_memory: the program did not start; its output:" >&2
  cat "$work/varnel.out" >&2
  exit 1
fi
sleep 1
t0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
sleep 5
t1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
echo "idle: $(( (t1 - t0) * 10 )) ms of CPU in 5 s"
x=220
for r in $(seq "$rows"); do
  for c in $(seq "$cols"); do
    xdotool mousemove "$x" 179 click 1
    sleep 0.12
  done
  xdotool mousemove 120 59 click 1
  sleep 0.12
  x=$(( x == 220 ? 20 : 220 ))
done
/usr/bin/import -window root -crop 240x339+0+0 +repage "$work/last.png"
"$x11_close" "$wid"
wait
INNER
chmod +x "$work/inner.sh"
timeout 900 xvfb-run -a -s "-screen 0 800x600x24" "$work/inner.sh" "$varnel" "$x11_close" "$work" "$cols" "$rows"
grep -E "Maximum resident|Exit status|Elapsed|User time|System time" "$work/time.txt"
sed -n 's/^view_lon=/end view_lon=/p; s/^view_lat=/end view_lat=/p' "$cfg"
# The walk must have reached the extract's northern edge, or the peak is that of a strip.
end_lat=$(sed -n 's/^view_lat=//p' "$cfg")
if ! awk -v e="$end_lat" -v m="$maxlat" -v s="$scale" 'BEGIN { exit !(e >= m - 120 * s / 111.2) }'; then
  echo "pan_memory: the walk ended at latitude $end_lat, short of the extract's north edge $maxlat" >&2
  exit 1
fi
echo "covered: $minlat .. $end_lat north (extract to $maxlat), $cols columns a row"
