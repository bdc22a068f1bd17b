/*
 * Hands out widget ids from one atomic counter, distinct across threads.
 */
#include "ui/kit/widget_id.h"

#include <atomic>

namespace ui::kit {

WidgetId WidgetId::unique() {
    static std::atomic<std::uint64_t> next{1};
    return WidgetId(next.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace ui::kit
