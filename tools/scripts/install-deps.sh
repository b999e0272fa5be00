#!/bin/sh
# Installs the Debian packages ORLIX needs to build and test, only those that
# are missing. Uses sudo when not run as root.
#   install-deps.sh            everything: build, tests, test tools, demo, fuzzing
#   install-deps.sh --program  only what building the program, its banner
#                              font and orlix2tiff needs, and what doc2fax
#                              and the sample hooks run (make install)
#
# The independent Class 2 / Class 2.0 fax programs that prove the virtual
# line's Class 2 modem (HylaFAX's faxsend and faxgetty, mgetty's sendfax) are
# unpacked from their Debian packages into $ORLIX_DTE_ROOT (default
# /opt/orlix-dtes), one directory per package, and never installed: the two
# packages conflict with each other, and neither may install a system service.
set -eu

# The program, its banner font and orlix2tiff (libtiff); what the installed
# commands run: doc2fax (ghostscript, imagemagick, tiffcp of libtiff-tools)
# and the sample print hook (tiff2pdf of libtiff-tools).
PROGRAM_PACKAGES="cmake make g++ psf-unifont zlib1g-dev pkg-config libtiff-dev
ghostscript imagemagick libtiff-tools"
# The tests, the test tools (virtual fax line, scripted modem), the demo,
# the fuzz build and the bench (matplotlib for Debian's /usr/bin/python3,
# GNU time), logrotate for the check of the sample log rotation, the libraries
# the unpacked HylaFAX programs load (libjbig0, libpam0g, libcrypt1).
TEST_PACKAGES="git
libgtest-dev libgmock-dev googletest libbenchmark-dev
libtiff-dev libtiff-tools libspandsp-dev
efax netpbm faketime libfaketime tmux
clang libclang-rt-14-dev
python3-matplotlib time
logrotate
libjbig0 libpam0g libcrypt1"
# Unpacked, not installed (see above).
DTE_PACKAGES="hylafax-server hylafax-client mgetty-fax"
DTE_ROOT="${ORLIX_DTE_ROOT:-/opt/orlix-dtes}"

PACKAGES="$PROGRAM_PACKAGES $TEST_PACKAGES"
[ "${1:-}" = "--program" ] && PACKAGES="$PROGRAM_PACKAGES"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
unpack=""
if [ "${1:-}" != "--program" ]; then
  for p in $DTE_PACKAGES; do
    [ -f "$DTE_ROOT/$p/.unpacked" ] || unpack="$unpack $p"
  done
fi
[ -z "$missing" ] && [ -z "$unpack" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
if [ -n "$missing" ]; then
  echo "installing:$missing"
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
if [ -n "$unpack" ]; then
  echo "unpacking into $DTE_ROOT:$unpack"
  work=$(mktemp -d)
  chmod 755 "$work"   # apt downloads as its own user
  for p in $unpack; do
    (cd "$work" && apt-get download -q "$p")
    $SUDO rm -rf "$DTE_ROOT/$p"
    $SUDO mkdir -p "$DTE_ROOT/$p"
    $SUDO dpkg-deb -x "$work/$p"_*.deb "$DTE_ROOT/$p"
    $SUDO touch "$DTE_ROOT/$p/.unpacked"
  done
  rm -rf "$work"
fi
