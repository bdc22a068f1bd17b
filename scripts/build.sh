# Sourced by the build scripts: how many compilers to run at once, and the build.
#
# One translation unit of the application core, the views or the tests takes up to
# 1.8 GB to compile (2.7 GB with TERNIK_DEBUG_INFO=full), so on a machine with less
# memory than that per core a job per core gets the compiler killed. The bound is min(cores, available memory / 2.5 GB),
# at least 1; TERNIK_JOBS overrides it.
ternik_jobs() {
  if [ -n "${TERNIK_JOBS:-}" ]; then
    echo "$TERNIK_JOBS"
    return
  fi
  local cores avail_kb by_memory
  cores=$(nproc)
  avail_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
  if [ -z "$avail_kb" ]; then
    echo "$cores"
    return
  fi
  # 2.5 GB in kB.
  by_memory=$((avail_kb / 2621440))
  [ "$by_memory" -lt "$cores" ] && cores=$by_memory
  [ "$cores" -lt 1 ] && cores=1
  echo "$cores"
}

# Configures the build directory ($BUILD_DIR, default build) and builds the given
# targets (all without any), with ternik_jobs compilers.
ternik_build() {
  BUILD=${BUILD_DIR:-build}
  JOBS=$(ternik_jobs)
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  echo "build: $JOBS jobs (TERNIK_JOBS overrides)"
  if [ $# -gt 0 ]; then
    cmake --build "$BUILD" -j "$JOBS" --target "$@"
  else
    cmake --build "$BUILD" -j "$JOBS"
  fi
}
