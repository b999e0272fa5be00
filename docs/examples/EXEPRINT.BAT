#!/bin/sh
# EXEPRINT.BAT: the print hook for received faxes. ORLIX appends one line per
# received fax to DOPRINT.BAT in its home directory,
#
#     sh /home/bbs/EXEPRINT.BAT /var/fax/FAX0007.QFX 49_30_1234567
#
# and the board runs DOPRINT.BAT after the call. This one turns each fax into
# a PDF beside it (FAX0007.QFX -> FAX0007.pdf), titled with the sender's ID
# ("_" back to blanks). Copy it to the home directory as EXEPRINT.BAT; it
# needs orlix2tiff (installed with orlix) and tiff2pdf (libtiff-tools).
set -u

fax=$1
id=$(printf '%s' "${2:-}" | tr '_' ' ')
pdf=${fax%.*}.pdf

tif=$(mktemp "${TMPDIR:-/tmp}/exeprint.XXXXXX") || exit 1
trap 'rm -f "$tif"' EXIT

orlix2tiff "$fax" "$tif" || exit 1
tiff2pdf -t "Fax from ${id:-unknown sender}" -o "$pdf" "$tif" || exit 1
