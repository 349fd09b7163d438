#!/usr/bin/env bash
# The demo drive with a destination in the real window under Xvfb: the destination is
# the end of the drive, the drive plays from its last minute and a half; the
# guidance panel shows below the button bar, steps forward, and the drive ends in
# "Arrived" (the panel and the spoken "You have arrived" in the log).
#   e2e_guidance_demo.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile guidance "$varnel_map" "$src" "$shots"
# The drive from its second 455 on (five lines a second), and its end as the view
# centre, which "Set Destination" takes.
tail -n +$((455 * 5 + 1)) "$src/demo/varnel-demo.nmea" >"$work/tail.nmea"
sed -i "s|^gps_device=.*|gps_device=file:$work/tail.nmea|; s/^view_lon=.*/view_lon=11.262000/; s/^view_lat=.*/view_lat=48.742000/" "$cfg"
grep -q '^view_lon=11.262000$' "$cfg" || { echo "FAIL: the profile's view"; exit 1; }

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3
. "$E2E_LIB"
e2e_start varnel.out
log=$work/home/Documents/Varnel/Logdir/logfile.txt
for _ in $(seq 40); do
  shot guide-start
  [ "$(px guide-start 24 0)" = FFFFFF ] && break  # the bar is drawn
  sleep 0.25
done
click 159 15                                     # "M"
for _ in $(seq 40); do
  shot guide-menu
  [ "$(px guide-menu 33 60)" = FFFFFF ] && break
  sleep 0.25
done
click 119 87                                     # "Set Destination"
for _ in $(seq 40); do
  grep -q "route_start to:" "$log" && break
  sleep 0.25
done
grep -q "route_start to:" "$log" || fail "no route started"
click 119 15                                     # "GPS": the drive
panel=""
for _ in $(seq 120); do
  shot guide-panel
  # the panel's white frame at its left edge, below the bar
  if [ "$(px guide-panel 2 50)" = FFFFFF ] && [ "$(px guide-panel 237 50)" = FFFFFF ]; then panel=1; break; fi
  sleep 0.25
done
[ -n "$panel" ] || fail "no guidance panel: $(grep -E 'guidance|route_optimize' "$log" | tail -3)"
grep -q 'guidance: [0-9]* steps' "$log" || fail "no steps made"
echo "panel shown; $(grep -o 'guidance: [0-9]* steps over [0-9.]* km' "$log" | tail -1)"
for _ in $(seq 180); do
  grep -q 'guidance: "You have arrived"' "$log" && break
  sleep 0.5
done
grep -q 'guidance: "You have arrived"' "$log" || fail "not arrived: $(grep -E 'guidance|route' "$log" | tail -4)"
sleep 1.5
shot guide-arrived
[ "$(px guide-arrived 2 50)" = FFFFFF ] || fail "no panel at the arrival"
grep 'guidance: "' "$log" | sed 's/^[0-9 ]*/said: /'
click 229 304                                    # the player's "Close"
sleep 1
click 159 15                                     # "M"
for _ in $(seq 40); do
  shot guide-menu2
  [ "$(px guide-menu2 33 60)" = FFFFFF ] && break
  sleep 0.25
done
click 163 242                                    # "Quit"
e2e_wait_exit Quit
INNER
e2e_xvfb 200 "$work/inner.sh" "$varnel" "$work" "$shots"
e2e_exit_code 0 Quit
echo "PASS"
