#!/usr/bin/env bash
# The real window under Xvfb on the demo profile: it shows the town, a click moves
# the view, the close box ends the program with 18 and the configuration is saved.
#   e2e_window.sh VARNEL VARNEL_MAP X11_CLOSE SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 x11_close=$3 src=$4 shots=$5
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert /usr/bin/compare
e2e_profile window "$varnel_map" "$src" "$shots"
lon_before=$(sed -n "s/^view_lon=//p" "$cfg")
read -r lon lat _ <<<"$profile"
scale=$(sed -n 's/^view_scale=//p' "$cfg")

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 x11_close=$2 work=$3 shots=$4
. "$E2E_LIB"
e2e_start varnel.out
# The first frame is drawn from the .mapdata files; wait for it (loaded machines are slow).
for _ in $(seq 40); do
  sleep 0.25
  shot e2e-start
  [ "$(/usr/bin/convert "$shots/e2e-start.png" -format %k info:)" -ge 6 ] && break
done
sleep 0.5
shot e2e-start
geo=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
echo "window geometry $geo"
xdotool mousemove 200 119 click 1  # drawing-area pixel (200, 100): 80 px east, 60 px north
for _ in $(seq 40); do
  sleep 0.25
  shot e2e-after-tap
  d=$(/usr/bin/compare -metric AE "$shots/e2e-start.png" "$shots/e2e-after-tap.png" null: 2>&1 || true)
  [ "${d%%.*}" -ge 1000 ] && break
done
sleep 0.5
shot e2e-after-tap
"$x11_close" "$wid"
e2e_wait_exit "the close request"
INNER
e2e_xvfb 60 "$work/inner.sh" "$varnel" "$x11_close" "$work" "$shots"
grep -q "geometry 240x339" <<<"$out" || fail "window is not 240x320 plus the menu bar"
e2e_exit_code 18 "close box"

# Not blank, and the town: residential roads (#C8C8C8, their class colour) and residential areas (#202020).
colours=$(/usr/bin/convert "$shots/e2e-start.png" -format %k info:)
roads=$(/usr/bin/convert "$shots/e2e-start.png" -fill white +opaque '#C8C8C8' -fill black -opaque '#C8C8C8' -format '%[fx:int(w*h*(1-mean)+0.5)]' info:)
echo "start frame: $colours colours, $roads residential road pixels"
[ "$colours" -ge 6 ] || fail "the first frame is nearly blank ($colours colours)"
[ "$roads" -ge 200 ] || fail "no residential roads in the first frame"
diff=$(/usr/bin/compare -metric AE "$shots/e2e-start.png" "$shots/e2e-after-tap.png" null: 2>&1 || true)
echo "pixels changed by the tap: $diff"
[ "${diff%%.*}" -ge 1000 ] || fail "the view did not move after the tap"

[ -f "$cfg" ] || fail "config.cfg not saved"
[ "$(sed -n "s/^view_lon=//p" "$cfg")" != "$lon_before" ] || fail "config.cfg was not rewritten on exit"
new_lon=$(sed -n 's/^view_lon=//p' "$cfg")
new_lat=$(sed -n 's/^view_lat=//p' "$cfg")
echo "view before $lon $lat, after $new_lon $new_lat"
# 80 px east and 60 px north at the profile's scale, to within a fifth.
awk -v a="$lon" -v b="$new_lon" -v c="$lat" -v d="$new_lat" -v s="$scale" 'BEGIN {
  east = (b - a) * 111.2 * cos(c * 3.14159265 / 180) / s; north = (d - c) * 111.2 / s
  exit !(east > 64 && east < 96 && north > 48 && north < 72) }' ||
  fail "the saved view did not move 80 px east and 60 px north"
echo "PASS"
