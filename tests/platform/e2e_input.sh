#!/usr/bin/env bash
# Wheel, drag and keys on the real window under Xvfb: a notch of the wheel zooms by
# 1.5 and keeps the point under the pointer; Control+Q ends like "Quit" with the
# configuration saved; a drag of 60 px moves the map 60 px the same way; "+" zooms.
#   e2e_input.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert /usr/bin/compare
e2e_profile input "$varnel_map" "$src" "$shots"

# view KEY: a value of the saved configuration.
view() { sed -n "s/^$1=//p" "$cfg"; }

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3 what=$4
. "$E2E_LIB"
# settled NAME: shots until two in a row are the same (a loaded machine draws late).
settled() {
  shot "$1"
  for _ in $(seq 20); do
    sleep 0.25
    cp "$shots/$1.png" "$work/prev.png"
    shot "$1"
    [ "$(/usr/bin/compare -metric AE "$work/prev.png" "$shots/$1.png" null: 2>&1 || true)" = 0 ] && return 0
  done
}
e2e_start "varnel-$what.out"
for _ in $(seq 40); do  # the first frame, drawn from the map files
  sleep 0.25
  shot "input-$what-start"
  [ "$(/usr/bin/convert "$shots/input-$what-start.png" -format %k info:)" -ge 6 ] && break
done
sleep 0.5
case $what in
  wheel)
    xdotool mousemove 60 $((250 + top)) click 4  # one notch away from the user
    sleep 1
    ;;
  drag)
    xdotool mousemove 90 $((200 + top))
    settled input-drag-before
    xdotool mousedown 1
    for x in 95 105 120 135 150; do xdotool mousemove "$x" $((200 + top)); sleep 0.05; done
    xdotool mouseup 1
    sleep 1
    xdotool mousemove 150 $((200 + top))  # the pointer where it was: the cross drawn there
    settled input-drag-after
    xdotool key plus
    sleep 1
    ;;
esac
xdotool key ctrl+q
e2e_wait_exit "Control+Q"
INNER

# The geographic point of drawing-area pixel (x, y) for a view: lon lat.
geo() { awk -v x="$1" -v y="$2" -v lon="$3" -v lat="$4" -v s="$5" 'BEGIN {
  printf "%.7f %.7f\n", lon + (x - 120) * s / (111.2 * cos(lat * 3.14159265 / 180)), lat - (y - 160) * s / 111.2 }'; }

lon=$(view view_lon) lat=$(view view_lat) scale=$(view view_scale)
e2e_xvfb 60 "$work/inner.sh" "$varnel" "$work" "$shots" wheel
e2e_exit_code 0 "Control+Q"
[ "$(view view_scale)" != "$scale" ] || fail "Control+Q did not save the configuration"
lon2=$(view view_lon) lat2=$(view view_lat) scale2=$(view view_scale)
echo "wheel: scale $scale -> $scale2, centre $lon $lat -> $lon2 $lat2"
awk -v a="$scale" -v b="$scale2" 'BEGIN { exit !(a / b > 1.49 && a / b < 1.51) }' || fail "one notch did not zoom in by 1.5"
read -r glon glat <<<"$(geo 60 250 "$lon" "$lat" "$scale")"
read -r hlon hlat <<<"$(geo 60 250 "$lon2" "$lat2" "$scale2")"
awk -v a="$glon" -v b="$hlon" -v c="$glat" -v d="$hlat" -v s="$scale2" 'BEGIN {
  dx = (b - a) * 111.2 * cos(c * 3.14159265 / 180) / s; dy = (d - c) * 111.2 / s
  printf "point under the pointer moved %.2f, %.2f px\n", dx, dy
  exit !(dx * dx + dy * dy < 4) }' || fail "the point under the pointer did not stay"

e2e_xvfb 60 "$work/inner.sh" "$varnel" "$work" "$shots" drag
e2e_exit_code 0 "Control+Q"
# The map below the bar, 60 px right of where it was: the same pixels.
before="$shots/input-drag-before.png" after="$shots/input-drag-after.png"
differ() {
  /usr/bin/convert "$before" -crop "150x200+$1+50" +repage "$work/a.png"
  /usr/bin/convert "$after" -crop "150x200+$2+50" +repage "$work/b.png"
  /usr/bin/compare -metric AE -fuzz 8% "$work/a.png" "$work/b.png" null: 2>&1 || true
}
moved=$(differ 10 70) still=$(differ 10 10) near=$(differ 10 66)
echo "drag: pixels differing shifted by 60: $moved, by 0: $still, by 56: $near (of 30000)"
# The release draws the map again around the new centre, so a few street names
# find other places (about 600 pixels on the class-coloured map); a shift by 56 px
# or none differs in ten thousand and more.
[ "${moved%%.*}" -lt 1500 ] || fail "the map did not move 60 px with the drag"
[ "${still%%.*}" -gt 3000 ] && [ "${near%%.*}" -gt "${moved%%.*}" ] || fail "the drag comparison shows nothing"
scale3=$(view view_scale)
echo "'+': scale $scale2 -> $scale3"
awk -v a="$scale2" -v b="$scale3" 'BEGIN { exit !(a / b > 1.49 && a / b < 1.51) }' || fail "'+' did not zoom in"
echo "PASS"
