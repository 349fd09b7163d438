# The set-up that the tests of the real window under Xvfb share (tests/*/e2e_*.sh):
# the demo profile they run on, the program started in its window, screenshots and
# their pixels, and the end of a run. A test script sources it, writes its inner
# script (run by e2e_xvfb in a fresh X server), and that script sources it again
# through $E2E_LIB.
E2E_LIB=$(realpath "${BASH_SOURCE[0]}")
export E2E_LIB

# Inside the X server: ends the program. Outside: shows the end of its output.
fail() {
  echo "FAIL: $*"
  if [ -n "${pid:-}" ]; then
    kill "$pid" 2>/dev/null
  else
    for f in "$work"/varnel*.out; do [ -f "$f" ] && tail -20 "$f"; done
  fi
  exit 1
}

# e2e_need TOOL...: exit 77 (skipped) unless every tool is installed.
e2e_need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# e2e_profile NAME VARNEL_MAP SRCDIR SHOTDIR: the demo profile in a fresh $work
# (removed at exit), what scripts/demo printed ("lon lat ...") in $profile, its
# configuration file in $cfg. Exit 77 (skipped) without the demo map.
e2e_profile() {
  work=$(mktemp -d "/tmp/varnel-e2e-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  local rc=0
  profile=$("$3/scripts/demo" --profile "$work" --tool "$2") || rc=$?
  if [ $rc -eq 3 ]; then
    echo "SKIP: no demo map (demo/varnel-demo.osm)"
    exit 77
  fi
  [ $rc -eq 0 ] || { echo "FAIL: demo profile"; exit 1; }
  cfg="$work/home/Documents/Varnel/config.cfg"
  mkdir -p "$4" "$work/run"
  chmod 700 "$work/run"
}

# e2e_xvfb SECONDS SCRIPT ARG...: runs SCRIPT in a fresh X server for at most
# SECONDS (a screen of $E2E_SCREEN, default 800x600x24); shows its output, keeps it
# in $out, and fails when SCRIPT failed.
# The server picks a free display itself and names it (-displayfd): tests that run
# at the same time never race for one, as they did with xvfb-run -a.
# e2e_xserver: starts one; sets $xpid and $n once a client can connect to it (a
# server that names its display but takes no client, as one of many starting and
# ending at once on a loaded machine did, is replaced once). 1 when none came up.
e2e_xserver() {
  local dfile try
  for try in 1 2; do
    dfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-800x600x24}" -nolisten tcp 3>"$dfile" 2>/dev/null &
    xpid=$!
    for _ in $(seq 100); do
      [ -s "$dfile" ] && break
      sleep 0.1
    done
    n=$(tr -dc 0-9 <"$dfile")
    rm -f "$dfile"
    if [ -n "$n" ]; then
      for _ in $(seq 50); do
        DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
      done
    fi
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null || true
  done
  return 1
}

e2e_xvfb() {
  local secs=$1 xpid n
  shift
  chmod +x "$1"
  e2e_xserver || fail "Xvfb did not start"
  out=$(DISPLAY=":$n" timeout "$secs" "$@") || true
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null || true
  echo "$out"
  if grep -q "^FAIL" <<<"$out"; then fail "see above"; fi
}

# e2e_exit_code CODE WHAT: the program ended with CODE after WHAT.
e2e_exit_code() {
  grep -q "^exit code $1$" <<<"$out" || fail "$2 did not end with exit code $1"
}

# The rest runs inside the X server, with $varnel, $work and $shots set.

# e2e_window TITLE TRIES PAUSE: prints the id of the window titled TITLE, asked for
# up to TRIES times PAUSE seconds apart; nothing when there is none.
e2e_window() {
  local id=""
  for _ in $(seq "$2"); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep "$3"
  done
  echo "$id"
}

# e2e_start LOG: starts the program on the profile, its output into $work/LOG; $pid
# is the program, $wid its window once it is there.
e2e_start() {
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
  unset XDG_DOCUMENTS_DIR
  "$varnel" >"$work/$1" 2>&1 &
  pid=$!
  wid=$(e2e_window Varnel 300 0.1)
  [ -n "$wid" ] || fail "no window titled Varnel"
}

# No window manager: the window sits at 0,0 and the menu bar takes the top 19 px.
top=19
# shot NAME: the drawing area into $shots/NAME.png.
shot() { /usr/bin/import -window root -crop 240x320+0+$top +repage "$shots/$1.png"; }
# px NAME X Y: RRGGBB of pixel (x, y) of a shot.
px() { /usr/bin/convert "$shots/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }
# click X Y: a click at drawing-area pixel (x, y).
click() { xdotool mousemove "$1" $(($2 + top)) click 1; }

# wait_px NAME X Y RRGGBB: waits until drawing-area pixel (x, y) has that colour
# (wait_not_px: until it has another), then keeps the shot.
wait_px() { e2e_wait_px = "$@"; }
wait_not_px() { e2e_wait_px != "$@"; }
e2e_wait_px() {
  local op=$1 name=$2 x=$3 y=$4 want=$5
  for _ in $(seq 40); do
    shot "$name"
    [ "$(px "$name" "$x" "$y")" "$op" "$want" ] && return 0
    sleep 0.25
  done
  if [ "$op" = "=" ]; then
    fail "$name: pixel $x,$y is $(px "$name" "$x" "$y"), not $want"
  fi
  fail "$name: pixel $x,$y stays $want"
}

# e2e_wait_exit WHAT: waits up to 5 s for the program to end after WHAT and says
# "exit code N".
e2e_wait_exit() {
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "still running 5 s after $1"
  wait "$pid"
  echo "exit code $?"
}

# e2e_menu_quit NAME: "M", then the menu's "Quit" once the menu is drawn; waits for the end.
e2e_menu_quit() {
  click 159 15                                   # "M"
  wait_px "$1" 33 60 FFFFFF
  click 163 242                                  # "Quit"
  e2e_wait_exit Quit
}
