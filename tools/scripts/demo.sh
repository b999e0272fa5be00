#!/bin/sh
# The demo on the virtual fax line (tools/faxline: a software Class 1 modem on
# a pseudo-terminal, joined to a spandsp fax terminal), done as the README's
# quick start does it with a real modem.
#
#   demo.sh [BUILD]          the shipped sample configuration with only PO,
#                            ID and RP changed; the node script board.sh runs
#                            orlix /HOST once; the terminal calls and sends
#                            the two-page sample fax (BUILD/demo-fax.tif);
#                            orlix answers and stores it, board.sh hands
#                            DOPRINT.BAT to the print hook, which makes a PDF
#                            of it; the demo shows the fax file, its
#                            FAXIN.LOG line and the PDF
#   demo.sh BUILD /MODE      runs another orlix mode against the line (/INIT,
#                            ...), the line waiting for a call from orlix;
#                            /SEND[:speed] sends the sample fax to the line's
#                            terminal, which receives it (or: demo.sh BUILD
#                            /SEND FILE NUMBER)
#
# Everything the demo makes stays in one directory, BUILD/demo (or
# $ORLIX_DEMO_DIR), which the next demo replaces; the last line names it.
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

home=${ORLIX_DEMO_DIR:-$build/demo}
case $home in /*) ;; *) home=$(pwd)/$home ;; esac
rm -rf "$home"
mkdir -p "$home"
line=
finish() {
  [ -z "$line" ] || kill $line 2>/dev/null || true
  echo "The demo's files are in $home (the next demo replaces them)."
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

# The shipped sample configuration with only the port, the station ID and
# the fax directory changed.
sed -e "s|^PO=1\$|PO=$home/modem|" -e "s|^;ID=.*|ID=+1 555 0199|" -e "s|^;RP=.*|RP=$home/fax|" \
  "$source/docs/ORLIX.CNF.sample" > "$home/ORLIX.CNF"
mkdir "$home/fax"

if [ -n "$mode" ]; then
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
  ORLIX_LOCKDIR="$home" timeout 180 "$orlix" "$@" "\$$home/ORLIX.CNF" </dev/null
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

# The quick start: the configuration above (its port the line's
# pseudo-terminal), the sample print hook in the home directory; the node
# script runs orlix in host mode once (RUNS=1) and hands each received fax
# to the hook.
cp "$source/docs/examples/EXEPRINT.BAT" "$home/EXEPRINT.BAT"

echo "=== The virtual fax line calls; board.sh runs orlix /HOST, which answers (home $home)"
start_line --send "$document" --remote-calls --ident "+1 555 0100" --ring-interval 2 --time-limit 120
set +e
(cd "$home" && ORLIX="$home" RUNS=1 IDLE_LIMIT=3 ORLIX_BIN="$orlix" ORLIX_LOCKDIR="$home" \
  PATH="$build/tools/orlix2tiff:$PATH" sh "$source/docs/examples/board.sh" </dev/null | tee "$home/board.out")
set -e
stop_line
level=$(sed -n 's/^board.sh\[\]: orlix ended with errorlevel \([0-9]*\)$/\1/p' "$home/board.out" | tail -n 1)
echo
echo "=== orlix ended with errorlevel ${level:-?} (4: fax received)"

fax=$(sed -n 's/^.*  Fax saved \[\(.*\)\]$/\1/p' "$home/ORLIX.LOG" | tail -n 1)
if [ "${level:-}" != 4 ] || [ -z "$fax" ] || [ ! -f "$fax" ]; then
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
echo "board.sh ran DOPRINT.BAT, the line orlix left for the print hook:"
grep '^board.sh\[\]: fax received' "$home/board.out" | sed 's/^/    /'
pdf=${fax%.*}.pdf
[ -f "$pdf" ] || { echo "the print hook made no PDF" >&2; exit 1; }
pages=$(grep -c '/Type /Page$\|/Type /Page[^s]' "$pdf" || true)
echo "The PDF:       $pdf ($pages pages, made by EXEPRINT.BAT with orlix2tiff and tiff2pdf)"
echo "The line's report: $(cat "$home/faxline.json")"
