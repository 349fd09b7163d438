#!/usr/bin/env bash
# The search in the real window under Xvfb on the demo profile, as a new user tries
# it: "GPS" plays the demo drive (the view follows the car), Menu > Search, the
# entry, "Varnelburg" and Return: the view jumps to the village, the red marker is
# at the centre, and it stays there while the drive goes on (following is off).
#   e2e_search.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile search "$varnel_map" "$src" "$shots"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3
. "$E2E_LIB"
e2e_start varnel.out
MARK=FF0000  # the marker's ring, full red
wait_px search-bar 24 0 FFFFFF
click 119 15                                # "GPS": the drive plays, the view follows
sleep 2
click 229 304                               # the player's "Close": the bar again
wait_px search-bar-again 24 0 FFFFFF
click 159 15                                # "M"
wait_px search-menu 33 60 FFFFFF
click 117 115                               # "Search"
wait_px search-window 10 0 FFFFFF           # the window's frame at the top
click 120 15                                # the entry: focus
xdotool type --delay 60 "Varnelburg"
xdotool key Return
# The ring around the view centre (120, 160), radius 9.
wait_px search-jumped 129 160 $MARK
grep -q "search for Varnelburg" "$work/varnel.out" || fail "no search in the log"
echo "jumped, marker at the centre"
sleep 8                                     # the car sets off after 4 s of standing
shot search-later
[ "$(px search-later 129 160)" = $MARK ] || fail "the view left the result while the GPS played"
echo "the view stays on the result while the GPS plays"
click 217 45                                # "X"
wait_px search-closed 24 0 FFFFFF
e2e_menu_quit search-menu-2
INNER
e2e_xvfb 120 "$work/inner.sh" "$varnel" "$work" "$shots"
e2e_exit_code 0 Quit
echo "PASS"
