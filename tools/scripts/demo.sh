#!/bin/sh
# Runs orlix on the virtual fax line: starts tools/faxline (a software Class 1
# modem on a pseudo-terminal, joined to a spandsp fax terminal), writes a
# small ORLIX.CNF for it in a fresh directory and runs the given orlix mode
# (default /INIT) against it. Prints the errorlevel, the activity log and the
# line's report.
set -eu

build=${1:-build}
mode=${2:-/INIT}
orlix=$build/orlix
faxline=$build/tools/faxline/faxline
for f in "$orlix" "$faxline"; do
  [ -x "$f" ] || { echo "$f is missing: run make first" >&2; exit 2; }
done

home=$(mktemp -d /tmp/orlix-demo.XXXXXX)
cat > "$home/ORLIX.CNF" <<CNF
PO=1
IN=ATZ
IN=AT+FCLASS=1
FT=F
RP=$home
CNF

"$faxline" --remote-calls --receive "$home/line-received.tif" --link "$home/modem" \
  --time-limit 60 >"$home/faxline.json" 2>"$home/faxline.err" &
line=$!
trap 'kill $line 2>/dev/null || true' EXIT
while [ ! -e "$home/modem" ]; do sleep 0.1; done

echo "orlix $mode on the virtual fax line (home $home)"
set +e
ORLIX_COM1="$home/modem" ORLIX_LOCKDIR="$home" "$orlix" "$mode" "\$$home/ORLIX.CNF" </dev/null
level=$?
set -e
echo "errorlevel $level"
echo "--- $home/ORLIX.LOG"
cat "$home/ORLIX.LOG"
kill $line 2>/dev/null || true
wait $line 2>/dev/null || true
echo "--- the line's report"
cat "$home/faxline.json"
echo
