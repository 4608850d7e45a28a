#!/bin/sh
# Installs, builds and starts TesseraServer in the data folder (default: ./data).
# A default configuration file is written there when none exists. The console answers on
# standard input; the line "quit" stops the server.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
DATA_DIR=${DATA_DIR:-data}
mkdir -p "$DATA_DIR"
CONFIG="$DATA_DIR/tessera.config.tessera"
if [ ! -e "$CONFIG" ]; then
    cat > "$CONFIG" <<'CONF'
# TesseraServer configuration: key=value lines; lines that do not start with a letter are ignored.
# Listening address and port; port 0 lets the system pick a free port (see line 3 of
# tessera.guard.tessera, or the console command "print port").
common_host=127.0.0.1
common_port=0
common_tcpMode=given
# Log file tessera.log.tessera: 0 appends, 1 empties it at start.
common_logTruncate=0
common_logLevels=info
common_logLevels=warning
common_logPackages=main
# 1 lets clients run console commands through the Execute request (off by default).
common_remoteConsole=0
# Page files of 2^page_fileSizeBits bytes.
page_fileSizeBits=30
page_mapSizeBits=11
page_swapSizeBits=28
CONF
fi
SERVER="$(pwd)/${BUILD_DIR:-build}/ser/TesseraServer"
cd "$DATA_DIR"
exec "$SERVER"
