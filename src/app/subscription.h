#pragma once
// The four long-lived event sources: keys no widget consumed, the minute timer, the
// menu bar's activations and window closes. The set is the same whatever the state.

#include <chrono>

#include "app/message.h"
#include "ui/kit/subscription.h"

namespace app::subscription {

inline constexpr std::chrono::seconds SYNC_PERIOD{60};

ui::kit::Subscription<Message> subscription();
Message sync_tick(std::chrono::steady_clock::time_point at);

}  // namespace app::subscription
