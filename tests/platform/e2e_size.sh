#!/usr/bin/env bash
# The window's size under Xvfb: the on-map windows scale with it (the bar and the
# player stay inside the drawing area, the bar in use while the player is open),
# and a size set by resizing is kept in config.cfg and comes back at the next start.
#   e2e_size.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile size "$varnel_map" "$src" "$shots"
export E2E_SCREEN=1280x1024x24

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3 W=$4 H=$5 resize=${6:-}
. "$E2E_LIB"
s=1
[ "$W" -ge 480 ] && [ "$H" -ge 640 ] && s=2
sshot() { /usr/bin/import -window root -crop "${W}x${H}+0+$top" +repage "$shots/$1.png"; }
spx() { /usr/bin/convert "$shots/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }
e2e_start "varnel-$W.out"
geo=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
echo "window geometry $geo"
if [ -n "$resize" ]; then  # the size from the window system, not from config.cfg
  xdotool windowsize "$wid" "$W" $((H + top))
  sleep 1
  echo "resized to $(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')"
fi
bx=$((W / 2 - 96 * s))  # the bar's left end
# until_px X Y RE: shots until drawing-area pixel (x, y) matches RE (loaded machines are slow)
until_px() {
  for _ in $(seq 60); do
    sshot "size-$W"
    spx "size-$W" "$1" "$2" | grep -qiE "$3" && return 0
    sleep 0.25
  done
  return 1
}
until_px $((bx + (120 + 25) * s)) $((25 * s)) '^7f7f7f' || echo "no bar"
xdotool mousemove $((bx + (80 + 15) * s)) $((15 * s + top)) click 1  # "GPS": the demo drive and its player
until_px $((W / 2 - 120 * s + 3 * s)) $((H - 5 * s)) '^00' || echo "no player"
xdotool mousemove $((W / 2)) $((H / 2 + top))
sleep 1
sshot "size-$W"
echo "bar M $(spx "size-$W" $((bx + (120 + 25) * s)) $((25 * s)))"
echo "bar edge $(spx "size-$W" $((bx + 186 * s)) $((25 * s)))"
echo "player P $(spx "size-$W" $((W / 2 - 120 * s + 3 * s)) $((H - 5 * s)))"
echo "player Close $(spx "size-$W" $((W / 2 + 120 * s - 4 * s)) $((H - 5 * s)))"
echo "player bar $(spx "size-$W" $((W / 2 - 120 * s + 40 * s)) $((H - 16 * s)))"
xdotool mousemove $((bx + 15 * s)) $((15 * s + top)) click 1  # "+" while the player is open
sleep 1.5
xdotool key ctrl+q
e2e_wait_exit "Control+Q"
INNER

view() { sed -n "s/^$1=//p" "$cfg"; }
check_run() {  # W H: the bar and the player inside the drawing area, the bar usable
  grep -q "geometry $1x$(($2 + 19))" <<<"$out" || grep -q "resized to $1x$(($2 + 19))" <<<"$out" ||
    fail "the drawing area is not $1x$2"
  grep -qi "^bar M 7f7f7f" <<<"$out" || fail "$1x$2: no bar button while the player is open"
  grep -qi "^bar edge 7f7f7f" <<<"$out" || fail "$1x$2: the bar's last button is not whole"
  grep -qi "^player P 00" <<<"$out" || fail "$1x$2: no pause/play button"  # a green shade
  grep -qi "^player Close 7f7f7f" <<<"$out" || fail "$1x$2: the player's Close is cut"
  e2e_exit_code 0 "Control+Q"
}
for size in "240 320" "480 640"; do
  read -r W H <<<"$size"
  sed -i '/^window_[wh]=/d' "$cfg"
  printf 'window_w=%s\nwindow_h=%s\n' "$W" "$H" >>"$cfg"
  scale=$(view view_scale)
  e2e_xvfb 60 "$work/inner.sh" "$varnel" "$work" "$shots" "$W" "$H"
  check_run "$W" "$H"
  awk -v a="$scale" -v b="$(view view_scale)" 'BEGIN { exit !(a / b > 1.49 && a / b < 1.51) }' ||
    fail "$W x $H: '+' did not zoom while the player was open"
done
# Resized by the window system to 1024x768: kept, and the next start opens at it.
sed -i '/^window_[wh]=/d' "$cfg"
e2e_xvfb 60 "$work/inner.sh" "$varnel" "$work" "$shots" 1024 768 resize
check_run 1024 768
[ "$(view window_w) $(view window_h)" = "1024 768" ] || fail "the size was not saved: $(view window_w) $(view window_h)"
e2e_xvfb 60 "$work/inner.sh" "$varnel" "$work" "$shots" 1024 768
grep -q "^window geometry 1024x787" <<<"$out" || fail "the saved size did not come back"
echo "PASS"
