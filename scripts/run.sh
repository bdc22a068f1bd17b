#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ternik.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/build.sh
ternik_build ternik
exec "$BUILD/src/ternik" "$@"
