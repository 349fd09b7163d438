#!/usr/bin/env bash
# The on-map GUI in the real window under Xvfb on the demo profile, with the pointer
# alone: the bar is there, "M" opens the menu, "Debug" turns on the debug overlay,
# "Close" returns to the bar, "+" zooms in, and "Quit" ends the program with exit
# code 0 and the configuration saved (the zoomed scale).
#   e2e_bar_menu.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile gui "$varnel_map" "$src" "$shots"
scale=$(sed -n 's/^view_scale=//p' "$cfg")

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3
. "$E2E_LIB"
e2e_start varnel.out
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
e2e_wait_exit Quit
INNER
e2e_xvfb 90 "$work/inner.sh" "$varnel" "$work" "$shots"
e2e_exit_code 0 Quit
[ "$(sed -n 's/^view_scale=//p' "$cfg")" != "$scale" ] || fail "config.cfg was not saved on Quit"
new=$(sed -n 's/^view_scale=//p' "$cfg")
echo "scale before $scale, after $new"
awk -v a="$scale" -v b="$new" 'BEGIN { r = a / b; exit !(r > 1.49 && r < 1.51) }' ||
  fail "the saved scale is not the zoomed one"
echo "PASS"
