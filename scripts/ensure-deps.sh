#!/bin/sh
# Installs the Debian packages the build needs. As root it installs what is
# missing; otherwise it prints the exact command to run and fails.
set -eu

packages="cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q $missing
else
  echo "Cardeck needs these packages:$missing" >&2
  echo "Install them with:  sudo apt-get install -y$missing" >&2
  exit 1
fi
