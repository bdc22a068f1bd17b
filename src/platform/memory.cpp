#include "platform/memory.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform::memory {

namespace {

std::optional<std::uint64_t> read_total() {
#if defined(__APPLE__)
    FILE* p = popen("/usr/sbin/sysctl -n hw.memsize", "r");
    if (!p) return std::nullopt;
    char buf[64] = {};
    std::string out = fgets(buf, sizeof buf, p) ? buf : "";
    pclose(p);
    try {
        return std::stoull(out);
    } catch (...) {
        return std::nullopt;
    }
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
#endif
}

}  // namespace

std::optional<std::uint64_t> total_bytes() {
    static const std::optional<std::uint64_t> total = read_total();
    return total;
}

void give_back_free_heap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace platform::memory
