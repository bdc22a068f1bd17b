/*
 * Draws ids from one atomic counter, so concurrent callers get different ones.
 */
#include "kit/widget_id.h"

#include <atomic>

namespace kit {

WidgetId WidgetId::unique() {
    static std::atomic<std::uint64_t> next{1};
    return WidgetId(next.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace kit
