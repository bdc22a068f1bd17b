#pragma once
#include <cstdint>
#include <optional>

namespace platform::memory {

// The machine's physical memory in bytes, read once per process
// (macOS: `sysctl -n hw.memsize`; Linux: sysconf). Absent when it cannot be read.
std::optional<std::uint64_t> total_bytes();

// Hands the pages of freed heap memory back to the system, in every malloc arena, and
// keeps every block in use where it is. The allocator keeps freed memory for reuse
// (more so as tuned for drawing long lists), so after a big value is replaced the
// process stays as large as at its peak until this runs. It walks the free lists of
// the whole heap: run it off the main thread, once things have settled. Where the
// allocator has no such call it does nothing.
void give_back_free_heap();

}  // namespace platform::memory
