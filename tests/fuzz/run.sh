#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one over its seed corpus and then
# for FUZZ_SECONDS more seconds (default 20). A crash, a hang, a leak or a sanitizer
# report makes the script fail. Usage: run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SRC=$(cd "$1" && pwd)
OUT=$2
SECONDS_EACH=${FUZZ_SECONDS:-20}
mkdir -p "$OUT"
CXX=${FUZZ_CXX:-clang++}
cmake -S "$SRC/tests/fuzz/project" -B "$OUT" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$OUT/configure.log" 2>&1 || { cat "$OUT/configure.log"; exit 1; }
cmake --build "$OUT" -j 4 >"$OUT/build.log" 2>&1 || { tail -50 "$OUT/build.log"; exit 1; }
status=0
for target in imap_response_fuzz message_fuzz html_fuzz; do
  [ -x "$OUT/$target" ] || continue
  name=${target%_fuzz}
  seeds="$SRC/tests/fuzz/seeds/$name"
  work="$OUT/corpus-$name"
  rm -rf "$work" && mkdir -p "$work" "$OUT/artifacts"
  echo "fuzz: $target for ${SECONDS_EACH}s over $(ls "$seeds" | wc -l) seeds"
  if ! "$OUT/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$name-" "$work" "$seeds" >"$OUT/$name.log" 2>&1; then
    echo "fuzz: $target FAILED"
    tail -60 "$OUT/$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units" "$OUT/$name.log" || true
  fi
done
exit $status
