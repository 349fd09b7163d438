#!/usr/bin/env bash
# The on-map GUI in the real window under Xvfb on the demo profile, with the pointer
# alone: the bar is there, "M" opens the menu, "Debug" turns on the debug overlay,
# "Close" returns to the bar, "+" zooms in, and "Quit" ends the program with exit
# code 0 and the configuration saved (the zoomed scale).
#   e2e_bar_menu.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
for tool in xvfb-run xdotool /usr/bin/import /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/varnel-e2e-gui-XXXXXX)
trap 'rm -rf "$work"' EXIT
set +e
"$src/scripts/demo" --profile "$work" --tool "$varnel_map" >/dev/null
rc=$?
set -e
if [ $rc -eq 3 ]; then
  echo "SKIP: no demo map (demo/varnel-demo.osm)"
  exit 77
fi
[ $rc -eq 0 ] || { echo "FAIL: demo profile"; exit 1; }
cfg="$work/home/Documents/Varnel/config.cfg"
scale=$(sed -n 's/^view_scale=//p' "$cfg")
mkdir -p "$shots" "$work/run"
chmod 700 "$work/run"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
unset XDG_DOCUMENTS_DIR
"$varnel" >"$work/varnel.out" 2>&1 &
pid=$!
fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; exit 1; }
wid=""
for _ in $(seq 50); do
  wid=$(xdotool search --name '^Varnel$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled Varnel"
# No window manager: the window sits at 0,0 and the menu bar takes the top 19 px.
top=19
shot() { /usr/bin/import -window root -crop 240x320+0+$top +repage "$shots/$1.png"; }
px() { /usr/bin/convert "$shots/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }
# Waits until drawing-area pixel (x, y) has colour RRGGBB, then takes the shot.
wait_px() {
  local name=$1 x=$2 y=$3 want=$4
  for _ in $(seq 40); do
    shot "$name"
    [ "$(px "$name" "$x" "$y")" = "$want" ] && return 0
    sleep 0.25
  done
  fail "$name: pixel $x,$y is $(px "$name" "$x" "$y"), not $want"
}
wait_not_px() {
  local name=$1 x=$2 y=$3 want=$4
  for _ in $(seq 40); do
    shot "$name"
    [ "$(px "$name" "$x" "$y")" != "$want" ] && return 0
    sleep 0.25
  done
  fail "$name: pixel $x,$y stays $want"
}
click() { xdotool mousemove "$1" $(($2 + top)) click 1; }
# Bar: 192 px centred at the top (x 24); menu: 175 x 200 centred (33, 60).
wait_px e2e-bar 24 0 FFFFFF              # outline of the "+" button
click 159 15                              # "M"
wait_px e2e-menu 33 60 FFFFFF             # the menu's frame
echo "menu open"
click 78 152                              # "Debug"
wait_px e2e-debug 3 3 BF00BF              # a debug corner tick (pink, shade 2)
[ "$(px e2e-debug 33 60)" != FFFFFF ] || fail "the menu stayed open after Debug"
echo "debug on"
click 159 15                              # "M"
wait_px e2e-menu-again 33 60 FFFFFF
click 78 242                              # "Close"
wait_not_px e2e-closed 33 60 FFFFFF
[ "$(px e2e-closed 24 0)" = FFFFFF ] || fail "the bar is gone after Close"
echo "menu closed"
click 39 15                               # "+"
sleep 0.5
click 159 15                              # "M"
wait_px e2e-menu-quit 33 60 FFFFFF
click 163 242                             # "Quit"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 5 s after Quit"
wait "$pid"
echo "exit code $?"
INNER
chmod +x "$work/inner.sh"

out=$(timeout 90 xvfb-run -a -s "-screen 0 800x600x24" "$work/inner.sh" "$varnel" "$work" "$shots") || true
echo "$out"
fail() { echo "FAIL: $*"; [ -f "$work/varnel.out" ] && tail -20 "$work/varnel.out"; exit 1; }
grep -q "^FAIL" <<<"$out" && fail "see above"
grep -q "^exit code 0$" <<<"$out" || fail "Quit did not end with exit code 0"
grep -q '^# config file for varnel' "$cfg" || fail "config.cfg was not saved on Quit"
new=$(sed -n 's/^view_scale=//p' "$cfg")
echo "scale before $scale, after $new"
awk -v a="$scale" -v b="$new" 'BEGIN { r = a / b; exit !(r > 1.49 && r < 1.51) }' ||
  fail "the saved scale is not the zoomed one"
echo "PASS"
