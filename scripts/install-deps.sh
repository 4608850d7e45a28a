#!/bin/sh
# Installs the Debian packages the build needs. Fast when all are present.
set -eu
PKGS="g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libace-dev libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev \
liblzo2-dev libssl-dev uuid-dev libsundials-dev liblapack-dev libblas-dev clang"
missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
