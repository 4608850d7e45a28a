#!/bin/sh
# Installs, builds and runs every test. Extra arguments go to CMake,
# e.g. scripts/test.sh -DTESSERA_SANITIZE=ON (use another BUILD_DIR for it).
# TEST_JOBS sets how many tests run at once (default: one per core).
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh "$@"
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
ctest --output-on-failure -j "${TEST_JOBS:-$(nproc)}" </dev/null
