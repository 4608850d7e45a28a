#!/bin/sh
# Installs, builds and starts TesseraServer in the data folder (default: ./data).
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
DATA_DIR=${DATA_DIR:-data}
if [ ! -x build/ser/TesseraServer ]; then
    echo "TesseraServer is not built yet: the server shell and sessions are still to come."
    exit 0
fi
mkdir -p "$DATA_DIR"
cd "$DATA_DIR"
exec ../build/ser/TesseraServer
