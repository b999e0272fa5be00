#!/bin/sh
# Installs the Debian packages ORLIX needs to build and test, only those that
# are missing. Uses sudo when not run as root.
#   install-deps.sh            everything: build, tests, test tools, demo, fuzzing
#   install-deps.sh --program  only what building the program, its banner
#                              font and orlix2tiff needs, and what doc2fax
#                              and the sample hooks run (make install)
set -eu

# The program, its banner font and orlix2tiff (libtiff); what the installed
# commands run: doc2fax (ghostscript, imagemagick, tiffcp of libtiff-tools)
# and the sample print hook (tiff2pdf of libtiff-tools).
PROGRAM_PACKAGES="cmake make g++ psf-unifont zlib1g-dev pkg-config libtiff-dev
ghostscript imagemagick libtiff-tools"
# The tests, the test tools (virtual fax line, scripted modem), the demo,
# the fuzz build and the bench (matplotlib for Debian's /usr/bin/python3,
# GNU time), logrotate for the check of the sample log rotation.
TEST_PACKAGES="git
libgtest-dev libgmock-dev googletest libbenchmark-dev
libtiff-dev libtiff-tools libspandsp-dev
efax netpbm faketime libfaketime tmux
clang libclang-rt-14-dev
python3-matplotlib time
logrotate"

PACKAGES="$PROGRAM_PACKAGES $TEST_PACKAGES"
[ "${1:-}" = "--program" ] && PACKAGES="$PROGRAM_PACKAGES"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
