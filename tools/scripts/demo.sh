#!/bin/sh
# The demo on the virtual fax line (tools/faxline: a software Class 1 modem on
# a pseudo-terminal, joined to a spandsp fax terminal).
#
#   demo.sh [BUILD]          the terminal calls orlix in host mode and sends
#                            the two-page sample fax (BUILD/demo-fax.tif);
#                            orlix answers and stores it, the print hook makes
#                            a PDF of it; the demo shows the fax file, its
#                            FAXIN.LOG line and the PDF
#   demo.sh BUILD /MODE      runs another orlix mode against the line (/INIT,
#                            ...), the line waiting for a call from orlix;
#                            /SEND[:speed] sends the sample fax to the line's
#                            terminal, which receives it (or: demo.sh BUILD
#                            /SEND FILE NUMBER)
#
# Everything happens in a fresh directory under $TMPDIR (default /tmp), which
# is removed at the end; ORLIX_DEMO_KEEP=1 keeps it (and names it).
set -eu

build=${1:-build}
mode=${2:-}
source=$(cd "$(dirname "$0")/../.." && pwd)
for f in orlix tools/faxline/faxline tools/orlix2tiff/orlix2tiff demo-fax.tif; do
  [ -e "$build/$f" ] || { echo "$build/$f is missing: run make first" >&2; exit 2; }
done
build=$(cd "$build" && pwd)
orlix=$build/orlix
faxline=$build/tools/faxline/faxline
document=$build/demo-fax.tif

home=$(mktemp -d "${TMPDIR:-/tmp}/orlix-demo.XXXXXX")
line=
finish() {
  [ -z "$line" ] || kill $line 2>/dev/null || true
  if [ "${ORLIX_DEMO_KEEP:-}" = 1 ]; then
    echo "(the demo's files are kept in $home)"
  else
    rm -rf "$home"
    echo "(the demo's directory $home is removed now; ORLIX_DEMO_KEEP=1 make demo keeps it, with the fax file and the PDF)"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

start_line() {
  "$faxline" "$@" --link "$home/modem" >"$home/faxline.json" 2>"$home/faxline.err" &
  line=$!
  while [ ! -e "$home/modem" ]; do sleep 0.1; done
}

stop_line() {
  wait $line 2>/dev/null || true
  line=
}

if [ -n "$mode" ]; then
  cat > "$home/ORLIX.CNF" <<CNF
PO=1
IN=ATZ
IN=AT+FCLASS=1
FT=F
RP=$home
CNF
  case "$mode" in
    /[Ss][Ee][Nn][Dd]*)
      # orlix dials; the line's terminal answers and receives.
      set -- "$mode" "${3:-$document}" "${4:-5551234}"
      start_line --receive "$home/line-received.tif" --time-limit 120
      ;;
    *)
      set -- "$mode"
      start_line --remote-calls --receive "$home/line-received.tif" --time-limit 60
      ;;
  esac
  echo "orlix $* on the virtual fax line (home $home)"
  set +e
  # A run that does not end by itself is stopped, in order, after 3 minutes.
  ORLIX_COM1="$home/modem" ORLIX_LOCKDIR="$home" timeout 180 "$orlix" "$@" "\$$home/ORLIX.CNF" </dev/null
  level=$?
  set -e
  echo "errorlevel $level"
  echo "--- $home/ORLIX.LOG"
  cat "$home/ORLIX.LOG"
  [ ! -f "$home/FAXOUT.LOG" ] || { echo "--- FAXOUT.LOG"; cat "$home/FAXOUT.LOG"; }
  # After a call the line ends by itself once the modem has been quiet a
  # few seconds; without one it is stopped.
  [ "$#" -gt 1 ] || kill $line 2>/dev/null || true
  stop_line
  echo "--- the line's report"
  cat "$home/faxline.json"
  echo
  exit 0
fi

# Host mode answers the second ring; received faxes go to fax/ as TIFF-F; the
# sample print hook turns each into a PDF.
mkdir "$home/fax"
cat > "$home/ORLIX.CNF" <<CNF
PO=1
RI=2
IN=AT+FCLASS=1
FT=F
RP=$home/fax
CNF
cp "$source/docs/examples/EXEPRINT.BAT" "$home/EXEPRINT.BAT"

echo "=== The virtual fax line calls; orlix /HOST answers (home $home)"
start_line --send "$document" --remote-calls --ident "+1 555 0100" --ring-interval 2 --time-limit 120
set +e
(cd "$home" && ORLIX="$home" ORLIX_COM1="$home/modem" ORLIX_LOCKDIR="$home" \
  "$orlix" /HOST:3 "\$$home/ORLIX.CNF" </dev/null)
level=$?
set -e
stop_line
echo
echo "=== orlix ended with errorlevel $level (4: fax received)"

fax=$(sed -n 's/^.*  Fax saved \[\(.*\)\]$/\1/p' "$home/ORLIX.LOG" | tail -n 1)
if [ "$level" -ne 4 ] || [ -z "$fax" ] || [ ! -f "$fax" ]; then
  echo "no fax was received; the activity log:"
  cat "$home/ORLIX.LOG"
  echo "--- the line's report"
  cat "$home/faxline.json" "$home/faxline.err"
  exit 1
fi

echo "The fax file:  $fax"
echo "FAXIN.LOG:"
head -n 2 "$home/fax/FAXIN.LOG" | sed 's/^/    /'
tail -n 1 "$home/fax/FAXIN.LOG" | sed 's/^/    /'
echo "DOPRINT.BAT (the board runs it after the call):"
sed 's/^/    /' "$home/DOPRINT.BAT"

# What the board's script does after the call: run the print hook.
(cd "$home" && PATH="$build/tools/orlix2tiff:$PATH" sh "$home/DOPRINT.BAT")
pdf=${fax%.*}.pdf
[ -f "$pdf" ] || { echo "the print hook made no PDF" >&2; exit 1; }
pages=$(grep -c '/Type /Page$\|/Type /Page[^s]' "$pdf" || true)
echo "The PDF:       $pdf ($pages pages, made by EXEPRINT.BAT with orlix2tiff and tiff2pdf)"
echo "The line's report: $(cat "$home/faxline.json")"
