#!/usr/bin/env bash
# The demo drive in the real window under Xvfb on the demo profile: "GPS" starts the
# recorded drive, the player window opens at the bottom, the arrow appears and moves
# between two screenshots, "Close" closes the player and brings back the bar, and
# "Quit" ends the program with exit code 0.
#   e2e_gps_demo.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile gps "$varnel_map" "$src" "$shots"
grep -q '^gps_device=file:.*varnel-demo.nmea$' "$cfg" ||
  { echo "FAIL: the demo profile does not play the demo drive"; exit 1; }

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3
. "$E2E_LIB"
e2e_start varnel.out
# "count cx cy" of the pixels of colour RRGGBB in a shot (their centre of mass).
find_colour() {
  /usr/bin/convert "$shots/$1.png" txt:- | awk -v want="#$2" '
    toupper(substr($3, 1, 7)) == want { split($1, p, /[,:]/); n++; sx += p[1]; sy += p[2] }
    END { if (n) printf "%d %.1f %.1f\n", n, sx / n, sy / n; else print "0 0 0" }'
}
ARROW=A0A0FF  # the arrow's body (blue-grey, full shade)
for _ in $(seq 40); do
  shot gps-before
  [ "$(px gps-before 24 0)" = FFFFFF ] && break  # the bar is drawn
  sleep 0.25
done
read -r n _ _ <<<"$(find_colour gps-before $ARROW)"
[ "$n" -eq 0 ] || fail "arrow colour on the map before the GPS runs ($n pixels)"
click 119 15                                     # "GPS"
arrow=""
for _ in $(seq 40); do
  shot gps-start
  read -r n x y <<<"$(find_colour gps-start $ARROW)"
  [ "$n" -gt 20 ] && { arrow="$x $y"; break; }
  sleep 0.25
done
[ -n "$arrow" ] || fail "no arrow after pressing GPS"
echo "arrow at $arrow"
# The player covers the bottom: the white outline of its progress bar.
[ "$(px gps-start 100 288)" = FFFFFF ] || fail "no player window at the bottom"
sleep 6                                          # the drive sets off after 4 s of standing
shot gps-drive-1
read -r n1 x1 y1 <<<"$(find_colour gps-drive-1 $ARROW)"
sleep 3
shot gps-drive-2
read -r n2 x2 y2 <<<"$(find_colour gps-drive-2 $ARROW)"
[ "$n1" -gt 20 ] && [ "$n2" -gt 20 ] || fail "the arrow is gone ($n1, $n2 pixels)"
echo "arrow at $x1 $y1, then at $x2 $y2"
awk -v a="$x1" -v b="$y1" -v c="$x2" -v d="$y2" 'BEGIN { exit !((a - c) ^ 2 + (b - d) ^ 2 >= 4) }' ||
  fail "the arrow did not move"
click 229 304                                    # the player's "Close"
for _ in $(seq 40); do
  shot gps-closed
  [ "$(px gps-closed 24 0)" = FFFFFF ] && break
  sleep 0.25
done
[ "$(px gps-closed 24 0)" = FFFFFF ] || fail "no bar after Close"
sleep 2
shot gps-closed-later
read -r n3 x3 y3 <<<"$(find_colour gps-closed-later $ARROW)"
[ "$n3" -gt 20 ] || fail "the arrow is gone after Close"
echo "still driving after Close: arrow at $x3 $y3"
click 159 15                                     # "M"
for _ in $(seq 40); do
  shot gps-menu
  [ "$(px gps-menu 33 60)" = FFFFFF ] && break
  sleep 0.25
done
click 163 242                                    # "Quit"
e2e_wait_exit Quit
INNER
e2e_xvfb 120 "$work/inner.sh" "$varnel" "$work" "$shots"
e2e_exit_code 0 Quit
echo "PASS"
