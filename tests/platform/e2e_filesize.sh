#!/usr/bin/env bash
# The real window under a file size limit (RLIMIT_FSIZE) far below what the debug
# log and config.cfg need: the program keeps running, the close box still ends it
# with 18, the save that did not fit is reported and the old config.cfg stays.
#   e2e_filesize.sh VARNEL VARNEL_MAP X11_CLOSE SRCDIR SHOTDIR
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick, prlimit or the demo map are missing.
set -euo pipefail
varnel=$1 varnel_map=$2 x11_close=$3 src=$4 shots=$5
. "$src/tests/e2e_lib.sh"
e2e_need Xvfb xdotool prlimit /usr/bin/import /usr/bin/convert
e2e_profile filesize "$varnel_map" "$src" "$shots"
before=$(md5sum <"$cfg")

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
varnel=$1 x11_close=$2 work=$3 shots=$4
. "$E2E_LIB"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
unset XDG_DOCUMENTS_DIR
# The output through a pipe, which the limit does not cover, so the log stays readable.
{
  prlimit --fsize=100:100 "$varnel"
  echo "exit code $?" >"$work/status"
} 2>&1 | cat >"$work/varnel.out" &
pid=$!
wid=$(e2e_window Varnel 300 0.1)
[ -n "$wid" ] || fail "no window titled Varnel"
sleep 1
click 120 160
sleep 0.5
"$x11_close" "$wid"
e2e_wait_exit "the close request" >/dev/null  # the pipe's status; the program's is in status
cat "$work/status"
INNER
e2e_xvfb 60 "$work/inner.sh" "$varnel" "$x11_close" "$work" "$shots"
e2e_exit_code 18 "close box"
grep -q "config_save: could not write" "$work/varnel.out" || fail "the failed save of config.cfg was not reported"
[ "$(md5sum <"$cfg")" = "$before" ] || fail "config.cfg changed"
ls -A "$(dirname "$cfg")" | grep -q '^\.config\.cfg\.' && fail "a temporary file was left"
echo "PASS"
