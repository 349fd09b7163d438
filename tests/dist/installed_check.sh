#!/usr/bin/env bash
# Checks an installed tree as a user gets it: PREFIX holds the four commands (each
# prints its version), the menu entry and the AppStream metainfo pass their
# validators, the icon and the four manual pages are there, the demo a first start
# opens on is there, and the installed varnel-map builds the demo map and checks it.
#   installed_check.sh PREFIX SRCDIR
set -euo pipefail
prefix=$1 src=$2
fail() { echo "FAIL: $*"; exit 1; }
version=$(sed -n 's/.*VARNEL_VERSION = "\([0-9.]*\)".*/\1/p' "$src/core/version.h")
for cmd in varnel varnel-map varnel-map-render varnel-gps; do
  [ -x "$prefix/bin/$cmd" ] || fail "no $prefix/bin/$cmd"
  got=$("$prefix/bin/$cmd" --version) || fail "$cmd --version failed"
  [ "$got" = "$cmd $version" ] || fail "$cmd --version says '$got'"
  [ -f "$prefix/share/man/man1/$cmd.1" ] || [ -f "$prefix/share/man/man1/$cmd.1.gz" ] || fail "no manual page for $cmd"
done
echo "versions: $version"
"$prefix/bin/varnel" --help | grep -q '^usage: varnel' || fail "varnel --help"
rc=0
"$prefix/bin/varnel" --map 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "varnel took an argument (exit $rc)"
app=org.varnel.Varnel
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/$app.desktop" || fail "the .desktop file"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml" >/dev/null || fail "the metainfo"
fi
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$app.svg" || fail "no icon"
demo="$prefix/share/varnel/demo"
for f in demo.cfg varnel-demo.nmea map/search.mapidx; do [ -f "$demo/$f" ] || fail "no demo $f"; done
ls "$demo"/map/*.mapdata >/dev/null 2>&1 || fail "no demo map files"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date +%s%N)
(cd "$work" && "$prefix/bin/varnel-map" build "$src/demo/varnel-demo.osm" -o out -q) || fail "the installed varnel-map did not build the demo map"
"$prefix/bin/varnel-map" check "$work/out/varnel/map" >/dev/null || fail "the demo map it built does not check"
echo "demo map built and checked by the installed varnel-map in $((($(date +%s%N) - start) / 1000000)) ms"
echo "PASS"
