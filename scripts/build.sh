# Sourced by the build scripts: how many compilers to run at once, and the build.
#
# One translation unit of the application core, the views or the tests takes up to
# 1.8 GB to compile (2.7 GB with TERNIK_DEBUG_INFO=full), so on a machine with less
# memory than that per core a job per core gets the compiler killed. The bound is
# min(cores, memory / 2.5 GB), at least 1, where memory is what the kernel reports
# available, or the limit of the memory control group the build runs in (a container)
# where that is smaller; TERNIK_JOBS overrides it.

# The memory limit of this process's control group in kB, empty when there is none.
ternik_cgroup_limit_kb() {
  local line path dir limit=""
  # cgroup v2: one line "0::/path", the limit in memory.max ("max" for none).
  line=$(grep '^0::' /proc/self/cgroup 2>/dev/null || true)
  path=${line#0::}
  for dir in "/sys/fs/cgroup$path" /sys/fs/cgroup; do
    if [ -n "$line" ] && [ -r "$dir/memory.max" ]; then
      limit=$(cat "$dir/memory.max")
      break
    fi
  done
  # cgroup v1: "N:memory:/path"; inside a container the hierarchy is mounted at the
  # container's own group, so the path's tail is tried from the longest down.
  if [ -z "$limit" ] || [ "$limit" = max ]; then
    limit=""
    path=$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup 2>/dev/null || true)
    while [ -n "$path" ]; do
      if [ -r "/sys/fs/cgroup/memory$path/memory.limit_in_bytes" ]; then
        limit=$(cat "/sys/fs/cgroup/memory$path/memory.limit_in_bytes")
        break
      fi
      case "$path" in
        /*/*) path="/${path#/*/}" ;;
        *) path="" ;;
      esac
    done
    if [ -z "$limit" ] && [ -r /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
      limit=$(cat /sys/fs/cgroup/memory/memory.limit_in_bytes)
    fi
  fi
  case "$limit" in
    ''|max|*[!0-9]*) return ;;
  esac
  # "No limit" in v1 is a number near 2^63.
  [ ${#limit} -ge 19 ] && return
  echo $((limit / 1024))
}

ternik_jobs() {
  if [ -n "${TERNIK_JOBS:-}" ]; then
    echo "$TERNIK_JOBS"
    return
  fi
  local cores avail_kb limit_kb by_memory
  cores=$(nproc)
  avail_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
  limit_kb=$(ternik_cgroup_limit_kb)
  if [ -n "$limit_kb" ] && { [ -z "$avail_kb" ] || [ "$limit_kb" -lt "$avail_kb" ]; }; then
    avail_kb=$limit_kb
  fi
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
