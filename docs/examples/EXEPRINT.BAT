#!/bin/sh
# EXEPRINT.BAT: the print hook for received faxes. ORLIX appends one line per
# received fax to DOPRINT.BAT in its home directory,
#
#     sh /home/bbs/EXEPRINT.BAT /var/fax/FAX0007.QFX 49_30_1234567
#
# and the board runs DOPRINT.BAT after the call (docs/examples/board.sh
# does). This one turns each fax into a PDF beside it (FAX0007.QFX ->
# FAX0007.pdf), titled with the sender's ID ("_" back to blanks), and on
# request
#
#   FAX_PNG=yes        also a PNG of the first page beside it (FAX0007.png),
#                      in square pixels (204 dpi both ways)
#   FAX_MAIL_TO=addr   mails the PDF to addr (several: separated by commas)
#                      through the system's sendmail command (any mail
#                      server package provides /usr/sbin/sendmail)
#   FAX_MAIL_FROM=addr the sender of that mail (default: the mail system's)
#   SENDMAIL=command   instead of /usr/sbin/sendmail
#
# taken from the environment (board.sh passes its own on; a systemd unit
# sets them with Environment=) or set below. Copy it to the home directory
# as EXEPRINT.BAT. It needs orlix2tiff (installed with orlix), tiff2pdf
# (libtiff-tools) and, for the PNG, convert (imagemagick).
set -u

FAX_PNG=${FAX_PNG:-no}
FAX_MAIL_TO=${FAX_MAIL_TO:-}
FAX_MAIL_FROM=${FAX_MAIL_FROM:-}
SENDMAIL=${SENDMAIL:-/usr/sbin/sendmail}

fax=$1
# The ID came from the caller: no control bytes in what it is written into.
id=$(printf '%s' "${2:-}" | tr '_' ' ' | tr -d '\000-\037\177')
pdf=${fax%.*}.pdf
png=${fax%.*}.png

work=$(mktemp -d "${TMPDIR:-/tmp}/exeprint.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

orlix2tiff "$fax" "$work/fax.tif" || exit 1
tiff2pdf -t "Fax from ${id:-unknown sender}" -o "$pdf" "$work/fax.tif" || exit 1

case $FAX_PNG in
  yes | YES | 1)
    orlix2tiff -p 1 "$fax" "$work/page1.tif" || exit 1
    convert "$work/page1.tif" -units PixelsPerInch -resample 204x204 "$png" || exit 1 ;;
esac

if [ -n "$FAX_MAIL_TO" ]; then
  boundary="orlix-fax-$$-$(date +%s)"
  name=${pdf##*/}
  pages=$(tiffinfo "$work/fax.tif" 2>/dev/null | grep -c '^TIFF Directory')
  {
    printf 'To: %s\n' "$FAX_MAIL_TO"
    [ -z "$FAX_MAIL_FROM" ] || printf 'From: %s\n' "$FAX_MAIL_FROM"
    printf 'Subject: Fax from %s, %s page(s)\n' "${id:-unknown sender}" "$pages"
    printf 'MIME-Version: 1.0\n'
    printf 'Content-Type: multipart/mixed; boundary="%s"\n\n' "$boundary"
    printf -- '--%s\nContent-Type: text/plain; charset=us-ascii\n\n' "$boundary"
    printf 'A fax from %s arrived: %s page(s), stored as %s.\nThe PDF is attached.\n\n' \
      "${id:-unknown sender}" "$pages" "$fax"
    printf -- '--%s\nContent-Type: application/pdf; name="%s"\n' "$boundary" "$name"
    printf 'Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename="%s"\n\n' "$name"
    base64 "$pdf"
    printf -- '\n--%s--\n' "$boundary"
  } | $SENDMAIL -t -i || exit 1
fi
