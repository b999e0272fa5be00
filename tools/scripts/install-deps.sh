#!/bin/sh
# Installs the Debian packages ORLIX needs to build and test, only those that
# are missing. Uses sudo when not run as root.
set -eu

PACKAGES="cmake make g++ pkg-config git
libgtest-dev libgmock-dev googletest libbenchmark-dev
libtiff-dev libtiff-tools libspandsp-dev
efax netpbm psf-unifont zlib1g-dev faketime libfaketime tmux
clang libclang-rt-14-dev"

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
