#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/build.sh
ternik_build
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300
