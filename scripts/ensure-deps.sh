#!/bin/sh
# Installs the Debian packages the build needs. As root it installs what is
# missing; otherwise it prints the exact command to run and fails.
set -eu

# The toolchain, the test and benchmark libraries, a JSON parser the tests
# read the dump's JSON with, and python3-dbfread and Perl's XBase module
# (libdbd-xbase-perl), the independent readers that tests compare our files with.
packages="cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev python3-dbfread libdbd-xbase-perl"
# The window: Qt 6 Widgets and Qt Test, the fonts that stand in for Arial and
# MS Sans Serif, and a virtual X server for running the window without a screen.
# Installed without recommends: Qt's recommends would pull in a desktop theme.
window_packages="qt6-base-dev fonts-liberation fonts-dejavu-core xvfb xauth"

missing_of() {
  m=""
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      m="$m $p"
    fi
  done
  echo "$m"
}

# shellcheck disable=SC2086
missing=$(missing_of $packages)
# shellcheck disable=SC2086
missing_window=$(missing_of $window_packages)
[ -z "$missing$missing_window" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  [ -z "$missing" ] || apt-get install -y -q $missing
  # shellcheck disable=SC2086
  [ -z "$missing_window" ] || apt-get install -y -q --no-install-recommends $missing_window
else
  echo "Cardeck needs these packages:$missing$missing_window" >&2
  echo "Install them with:" >&2
  [ -z "$missing" ] || echo "  sudo apt-get install -y$missing" >&2
  [ -z "$missing_window" ] || echo "  sudo apt-get install -y --no-install-recommends$missing_window" >&2
  exit 1
fi
