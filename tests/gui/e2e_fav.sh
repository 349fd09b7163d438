#!/usr/bin/env bash
# Favourites and the GPS settings in the real window under Xvfb on the demo profile:
# "Fav", a typed name, "Add" and "Close" write its line to favorites.txt and put a
# pink cross at the centre; Menu > GPS > Setting, "9600" and OK, then Menu > Exit,
# save gps_device=serial:com1,9600; the favourite's cross is there again after a
# restart.
#   e2e_fav.sh VARNEL VARNEL_MAP SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 src=$3 shots=$4
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool /usr/bin/import /usr/bin/convert
e2e_profile fav "$varnel_map" "$src" "$shots"
docs="$work/home/Documents/Varnel"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 work=$2 shots=$3 round=$4
. "$E2E_LIB"
e2e_start "varnel-$round.out"
# Menu > ... through the keyboard: the menu bar's first entry, then mnemonics and
# arrows as a user of the keyboard would.
menu_keys() {
  xdotool mousemove 20 9 click 1
  sleep 0.4
  xdotool key --delay 150 "$@"
}
# The settings dialog is a window of its own; x y of its top left corner.
dialog_at() {
  local d
  d=$(e2e_window "Com Settings" 120 0.25)
  [ -n "$d" ] || fail "no Com Settings dialog"
  sleep 0.3
  xdotool getwindowgeometry "$d" | sed -n 's/ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p'
}
# A control's middle in screen pixels from its dialog units (the dialog logs its
# base units: "dialog 200 'Com Settings': WxH pixels, base units BX,BY").
dlu_click() {
  local ox=$1 oy=$2 x=$3 y=$4 w=$5 h=$6
  local units bx by
  units=$(sed -n "s/.*dialog 200 'Com Settings': .* base units \([0-9]*\),\([0-9]*\).*/\1 \2/p" \
    "$work/varnel-$round.out" | tail -1)
  read -r bx by <<<"$units"
  [ -n "$by" ] || fail "no base units in the log"
  xdotool mousemove $((ox + (x * bx + 2) / 4 + 8)) $((oy + ((y + h / 2) * by + 4) / 8)) click 1
}

wait_px "fav-$round-bar" 24 0 FFFFFF
if [ "$round" = 1 ]; then
  click 199 15                             # "Fav"
  wait_px fav-window 10 40 FFFFFF          # the window's frame (220 x 240 centred)
  click 120 230                            # the entry: focus
  xdotool type --delay 60 "Home"
  sleep 0.3
  click 45 65                              # "Add"
  sleep 0.3
  shot fav-added
  click 45 260                             # "Close"
  wait_px fav-cross 120 160 FF00FF         # the pink cross at the centre
  echo "favourite added"
  menu_keys g Down Down Return             # Menu > GPS > Setting
  read -r dx dy <<<"$(dialog_at)"
  [ -n "$dy" ] || fail "no position of the dialog"
  /usr/bin/import -window root "$shots/fav-settings-open.png"
  dlu_click "$dx" "$dy" 20 85 38 10        # "9600"
  sleep 0.3
  /usr/bin/import -window root "$shots/fav-settings-9600.png"
  dlu_click "$dx" "$dy" 5 140 50 14        # "OK"
  for _ in $(seq 20); do
    xdotool search --name '^Com Settings$' >/dev/null 2>&1 || break
    sleep 0.25
  done
  xdotool search --name '^Com Settings$' >/dev/null 2>&1 && fail "the dialog stayed open"
  echo "settings done"
else
  wait_px fav-restart 120 160 FF00FF
  echo "cross after restart"
fi
menu_keys x                                # Menu > Exit
e2e_wait_exit Exit
INNER
for round in 1 2; do
  e2e_xvfb 90 "$work/inner.sh" "$varnel" "$work" "$shots" $round
  e2e_exit_code 0 Exit
  if [ $round = 1 ]; then
    grep -q ' # .* :Home$' "$docs/favorites.txt" || fail "no Home line in favorites.txt"
    grep -q '^gps_device=serial:com1,9600$' "$docs/config.cfg" || fail "gps_device not saved as serial:com1,9600"
  fi
done
echo "PASS"
