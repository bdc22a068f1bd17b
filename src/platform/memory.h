#pragma once
#include <cstdint>
#include <optional>

namespace platform::memory {

// The machine's physical memory in bytes, read once per process
// (macOS: `sysctl -n hw.memsize`; Linux: sysconf). Absent when it cannot be read.
std::optional<std::uint64_t> total_bytes();

}  // namespace platform::memory
