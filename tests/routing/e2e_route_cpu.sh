#!/usr/bin/env bash
# The CPU the real window takes under Xvfb on the demo profile: idle, with a route
# waiting for the GPS, and with a route on the way while the demo drive plays. The
# program sleeps until something happens, so each stays far below a busy core.
#   e2e_route_cpu.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile routecpu "$varnel_map" "$src" "$shots"
grep -q '^gps_device=file:.*varnel-demo.nmea$' "$cfg" ||
  { echo "FAIL: the demo profile does not play the demo drive"; exit 1; }
# The destination: a street the drive reaches only after minutes, so the route is
# still on the way while it is measured.
sed -i 's/^view_lon=.*/view_lon=11.212592/; s/^view_lat=.*/view_lat=48.735952/' "$cfg"
# No spoken prompts: what is measured is the program, not the speech service.
echo "voice=off" >>"$cfg"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3
. "$E2E_LIB"
e2e_start varnel.out
log=$work/home/Documents/Varnel/Logdir/logfile.txt
hz=$(getconf CLK_TCK)
# cpu_ms WHAT LIMIT_MS: the program's CPU time over 5 s, at most LIMIT_MS.
cpu_ms() {
  local a b ms
  a=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 5
  b=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  ms=$(( (b - a) * 1000 / hz ))
  echo "cpu $1: $ms ms in 5 s"
  [ "$ms" -le "$2" ] || fail "$1: $ms ms of CPU in 5 s (at most $2)"
}
# menu X Y: "M", then the main menu's button at (x, y) once the menu is drawn.
menu() {
  click 159 15
  wait_px cpu-menu 33 60 FFFFFF
  click "$1" "$2"
}
wait_px cpu-start 24 0 FFFFFF                    # the bar is drawn
sleep 1
cpu_ms idle 100
menu 119 87                                      # "Set Destination"
for _ in $(seq 40); do
  grep -q "route_start to:" "$log" && break
  sleep 0.25
done
grep -q "route_start to:" "$log" || fail "no route started"
sleep 1
cpu_ms "route waiting for the GPS" 250
click 119 15                                     # "GPS": the demo drive
for _ in $(seq 80); do
  grep -q "route_optimize: .* ways" "$log" && break
  sleep 0.25
done
grep -q "route_optimize: .* ways" "$log" || fail "no route found: $(grep -i rout "$log" | tail -3)"
click 229 304                                    # the player's "Close"
sleep 1
cpu_ms "route on the way" 1000
grep -q "route_start: finished or aborted" "$log" && fail "the route ended while it was measured"
shot cpu-onway
menu 163 242                                     # "Quit"
e2e_wait_exit Quit
INNER
e2e_xvfb 150 "$work/inner.sh" "$varnel" "$work" "$shots"
e2e_exit_code 0 Quit
echo "PASS"
