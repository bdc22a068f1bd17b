#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ternik.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/jobs.sh
JOBS=$(ternik_jobs)
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "build: $JOBS jobs (TERNIK_JOBS overrides)"
cmake --build "$BUILD" -j "$JOBS" --target ternik
exec "$BUILD/src/ternik" "$@"
